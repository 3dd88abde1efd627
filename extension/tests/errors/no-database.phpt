--TEST--
Lookups without an open database warn and give false, before looking at their arguments
--EXTENSIONS--
vorlaxen
--FILE--
<?php
require __DIR__ . '/../fixtures.inc';

foreach (array_merge(FIELDS, ['all']) as $field) {
    var_dump(('vorlaxen_get_' . $field)('1.2.3.4'));
}
// Wrong arguments (a wrong type or count): still the warning and false, no
// argument error. A debug engine checks each call against the declared
// types, insists that such a call throws and stops the script when it does
// not, so these run apart.
foreach (['vorlaxen_get_all([])', 'vorlaxen_get_city()', 'vorlaxen_get_all("1.2.3.4", 2)'] as $call) {
    $out = run_second_php("var_dump($call); echo 'done';", true);
    $expected = PHP_DEBUG
        ? '/^\s*Warning: .*: open db file with vorlaxen_open\(\) before using this function in .*\s+Fatal error: Arginfo \/ zpp mismatch/'
        : '/^\s*Warning: .*: open db file with vorlaxen_open\(\) before using this function in .*\s+bool\(false\)\s+done$/';
    echo $call, ': ', preg_match($expected, $out) ? 'warning and false' : "unexpected: $out", "\n";
}

// With a database open, the engine reports the argument error and the database stays open.
vorlaxen_open(fixture('main.bin'));
foreach ([fn() => vorlaxen_get_city(), fn() => vorlaxen_get_all([]), fn() => vorlaxen_get_isp('1.2.3.4', 5)] as $call) {
    try {
        $call();
    } catch (Error $e) {
        echo get_class($e), ': ', $e->getMessage(), "\n";
    }
}
var_dump(vorlaxen_get_city('1.2.3.4'));
?>
--EXPECTF--
Warning: vorlaxen_get_country_short(): open db file with vorlaxen_open() before using this function in %s on line %d
bool(false)

Warning: vorlaxen_get_country_long(): open db file with vorlaxen_open() before using this function in %s on line %d
bool(false)

Warning: vorlaxen_get_region(): open db file with vorlaxen_open() before using this function in %s on line %d
bool(false)

Warning: vorlaxen_get_city(): open db file with vorlaxen_open() before using this function in %s on line %d
bool(false)

Warning: vorlaxen_get_isp(): open db file with vorlaxen_open() before using this function in %s on line %d
bool(false)

Warning: vorlaxen_get_domain(): open db file with vorlaxen_open() before using this function in %s on line %d
bool(false)

Warning: vorlaxen_get_usage_type(): open db file with vorlaxen_open() before using this function in %s on line %d
bool(false)

Warning: vorlaxen_get_asn(): open db file with vorlaxen_open() before using this function in %s on line %d
bool(false)

Warning: vorlaxen_get_as(): open db file with vorlaxen_open() before using this function in %s on line %d
bool(false)

Warning: vorlaxen_get_last_seen(): open db file with vorlaxen_open() before using this function in %s on line %d
bool(false)

Warning: vorlaxen_get_threat(): open db file with vorlaxen_open() before using this function in %s on line %d
bool(false)

Warning: vorlaxen_get_all(): open db file with vorlaxen_open() before using this function in %s on line %d
bool(false)
vorlaxen_get_all([]): warning and false
vorlaxen_get_city(): warning and false
vorlaxen_get_all("1.2.3.4", 2): warning and false
ArgumentCountError: vorlaxen_get_city() expects exactly 1 argument, 0 given
TypeError: vorlaxen_get_all(): Argument #1 ($ip_address) must be of type string, array given
ArgumentCountError: vorlaxen_get_isp() expects exactly 1 argument, 2 given
string(8) "Brisbane"
