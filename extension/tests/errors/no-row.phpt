--TEST--
An address that no row holds gives false without a warning, and the database stays open
--EXTENSIONS--
vorlaxen
--FILE--
<?php
require __DIR__ . '/../fixtures.inc';

// gap.bin's first range starts at 1.2.3.0.
vorlaxen_open(fixture('gap.bin'));
foreach (MODES as $name => $mode) {
    open_in_mode(fixture('gap.bin'), $mode);
    $got = lookup_all_ways('0.0.0.1');
    echo "$name: ", var_export($got['all'], true), ' ',
        count(array_filter($got['single'], fn($v) => $v === false)), " getters false, ",
        vorlaxen_get_country_short('1.2.3.4'), "\n";
    vorlaxen_close();
}
vorlaxen_delete_shm();
?>
--EXPECT--
file: false 11 getters false, AU
cache: false 11 getters false, AU
shared: false 11 getters false, AU
