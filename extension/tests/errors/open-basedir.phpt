--TEST--
vorlaxen_open refuses a path outside open_basedir, and the thread is left without a database
--EXTENSIONS--
vorlaxen
--FILE--
<?php
require __DIR__ . '/../fixtures.inc';

$inner = fixture('inner');
ini_set('open_basedir', $inner);
var_dump(vorlaxen_open("$inner/main.bin"), vorlaxen_get_country_short('1.2.3.4'));
var_dump(vorlaxen_open(fixture('main.bin')));
var_dump(vorlaxen_get_country_short('1.2.3.4'));
// A path that only climbs out of the allowed folder is refused too.
var_dump(vorlaxen_open("$inner/../main.bin"));
?>
--EXPECTF--
bool(true)
string(2) "AU"

Warning: vorlaxen_open(): open_basedir restriction in effect. File(%s/main.bin) is not within the allowed path(s): (%s/inner) in %s on line %d
bool(false)

Warning: vorlaxen_get_country_short(): open db file with vorlaxen_open() before using this function in %s on line %d
bool(false)

Warning: vorlaxen_open(): open_basedir restriction in effect. File(%s/inner/../main.bin) is not within the allowed path(s): (%s/inner) in %s on line %d
bool(false)
