--TEST--
vorlaxen_get_all_many: each address answered as vorlaxen_get_all answers it, under its key, in every mode and across the library's groups; false without a database
--EXTENSIONS--
vorlaxen
--FILE--
<?php
require __DIR__ . '/../fixtures.inc';

echo "-- without a database\n";
var_dump(vorlaxen_get_all_many(['1.2.3.4']));

// main.bin's addresses, more than a group of the library's batch query
// (32), under string and integer keys, with elements that are no string.
$addresses = [];
foreach (range(0, 3) as $round) {
    foreach (array_keys(main_answers()) as $i => $address) {
        $addresses[$round % 2 ? "k$round-$i" : $round * 100 + $i] = (string)$address;
    }
}
$addresses['int'] = 16909060;
$addresses['null'] = null;
$addresses['array'] = ['1.2.3.4'];
$ref = '1.2.4.9';
$addresses['ref'] = &$ref;

foreach (MODES as $name => $mode) {
    open_in_mode(fixture('main.bin'), $mode);
    $got = vorlaxen_get_all_many($addresses);
    $wrong = 0;
    foreach ($addresses as $key => $address) {
        $single = vorlaxen_get_all(is_string($address) ? $address : '');
        if (!array_key_exists($key, $got) || $got[$key] !== $single) {
            ++$wrong;
            echo "$name: $key: ", json_encode($got[$key] ?? 'missing'), "\n";
        }
    }
    printf("%s: %d answers, keys in order: %s, %d wrong\n", $name, count($got),
        var_export(array_keys($got) === array_keys($addresses), true), $wrong);
    vorlaxen_close();
}
vorlaxen_delete_shm();

echo "-- no row, no address, IPv6 on an IPv4-only file, empty\n";
vorlaxen_open(fixture('ipv4-only.bin'));
$got = vorlaxen_get_all_many(['a' => '2001:db8::1', 'b' => 'not an address', 'c' => '1.2.3.4', 'd' => '0.0.0.0']);
foreach ($got as $key => $value) echo $key, ' ', is_array($value) ? $value['country_short'] : var_export($value, true), "\n";
var_dump(vorlaxen_get_all_many([]));
vorlaxen_open(fixture('gap.bin'));
var_dump(vorlaxen_get_all_many(['0.0.0.1']));
?>
--EXPECTF--
-- without a database

Warning: vorlaxen_get_all_many(): open db file with vorlaxen_open() before using this function in %s on line %d
bool(false)
file: 112 answers, keys in order: true, 0 wrong
cache: 112 answers, keys in order: true, 0 wrong
shared: 112 answers, keys in order: true, 0 wrong
-- no row, no address, IPv6 on an IPv4-only file, empty
a IPV6 ADDRESS MISSING IN IPV4 BIN
b INVALID IP ADDRESS
c AU
d -
array(0) {
}
array(1) {
  [0]=>
  bool(false)
}
