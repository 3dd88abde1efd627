--TEST--
vorlaxen_get_many: each address answered for one field as vorlaxen_get_<field> (vorlaxen_is_proxy) answers it, under its key, for every field and mode, across the library's groups; an unknown field; false without a database
--EXTENSIONS--
vorlaxen
--FILE--
<?php
require __DIR__ . '/../fixtures.inc';

// The shared-memory areas this test makes are removed at its end: later
// tests count the areas.
$areas_before = glob('/dev/shm/Vorlaxen_*');

const MANY_FIELDS = ['country_short', 'country_long', 'region', 'city', 'isp', 'proxy_type', 'domain', 'usage_type',
                     'asn', 'as', 'last_seen', 'threat', 'is_proxy'];

function single(string $field, mixed $address): string|int|false {
    $address = is_string($address) ? $address : '';
    return $field === 'is_proxy' ? vorlaxen_is_proxy($address) : ('vorlaxen_get_' . $field)($address);
}

echo "-- without a database\n";
var_dump(vorlaxen_get_many(['1.2.3.4'], 'city'), vorlaxen_get_many(['1.2.3.4'], 'town'));

// main.bin's addresses (IPv4, IPv6, texts that are no address), more than a
// group of the library's batch query (32), under string and integer keys,
// with elements that are no string.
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
$addresses[-7] = '2001:db8::1';

// A type storing every field, one storing two, one without IPv6.
foreach (['main.bin', 'type1.bin', 'ipv4-only.bin'] as $file) {
    foreach (MODES as $name => $mode) {
        open_in_mode(fixture($file), $mode);
        $wrong = 0;
        $order = true;
        foreach (MANY_FIELDS as $field) {
            $got = vorlaxen_get_many($addresses, $field);
            $order = $order && array_keys($got) === array_keys($addresses);
            foreach ($addresses as $key => $address) {
                if (!array_key_exists($key, $got) || $got[$key] !== single($field, $address)) {
                    ++$wrong;
                    echo "$file $name $field $key: ", json_encode($got[$key] ?? 'missing'), "\n";
                }
            }
        }
        printf("%s %s: %d fields of %d answers, keys in order: %s, %d wrong\n", $file, $name, count(MANY_FIELDS),
            count($addresses), var_export($order, true), $wrong);
        vorlaxen_close();
    }
}
vorlaxen_delete_shm();

echo "-- a few answers, empty, unknown fields\n";
vorlaxen_open(fixture('main.bin'));
var_dump(vorlaxen_get_many(['x' => '1.2.3.4', 3 => '2001:db8::1', 'none' => '1.2.5.0', 'bad' => '1.2.3'], 'city'));
var_dump(vorlaxen_get_many(['1.2.4.0', 'not an address'], 'is_proxy'), vorlaxen_get_many([], 'asn'));
foreach (['', 'City', 'all', "city\0"] as $field) {
    try {
        vorlaxen_get_many(['1.2.3.4'], $field);
    } catch (ValueError $e) {
        echo json_encode($field), ': ', $e->getMessage(), "\n";
    }
}
vorlaxen_open(fixture('gap.bin'));
var_dump(vorlaxen_get_many(['0.0.0.1'], 'country_short'));
foreach (array_diff(glob('/dev/shm/Vorlaxen_*'), $areas_before) as $area) unlink($area);
?>
--EXPECTF--
-- without a database

Warning: vorlaxen_get_many(): open db file with vorlaxen_open() before using this function in %s on line %d

Warning: vorlaxen_get_many(): open db file with vorlaxen_open() before using this function in %s on line %d
bool(false)
bool(false)
main.bin file: 13 fields of 113 answers, keys in order: true, 0 wrong
main.bin cache: 13 fields of 113 answers, keys in order: true, 0 wrong
main.bin shared: 13 fields of 113 answers, keys in order: true, 0 wrong
type1.bin file: 13 fields of 113 answers, keys in order: true, 0 wrong
type1.bin cache: 13 fields of 113 answers, keys in order: true, 0 wrong
type1.bin shared: 13 fields of 113 answers, keys in order: true, 0 wrong
ipv4-only.bin file: 13 fields of 113 answers, keys in order: true, 0 wrong
ipv4-only.bin cache: 13 fields of 113 answers, keys in order: true, 0 wrong
ipv4-only.bin shared: 13 fields of 113 answers, keys in order: true, 0 wrong
-- a few answers, empty, unknown fields
array(4) {
  ["x"]=>
  string(8) "Brisbane"
  [3]=>
  string(6) "Berlin"
  ["none"]=>
  string(1) "-"
  ["bad"]=>
  string(18) "INVALID IP ADDRESS"
}
array(2) {
  [0]=>
  int(2)
  [1]=>
  int(-1)
}
array(0) {
}
"": vorlaxen_get_many(): Argument #2 ($field) must be one of "country_short", "country_long", "region", "city", "isp", "proxy_type", "domain", "usage_type", "asn", "as", "last_seen", "threat", or "is_proxy"
"City": vorlaxen_get_many(): Argument #2 ($field) must be one of "country_short", "country_long", "region", "city", "isp", "proxy_type", "domain", "usage_type", "asn", "as", "last_seen", "threat", or "is_proxy"
"all": vorlaxen_get_many(): Argument #2 ($field) must be one of "country_short", "country_long", "region", "city", "isp", "proxy_type", "domain", "usage_type", "asn", "as", "last_seen", "threat", or "is_proxy"
"city\u0000": vorlaxen_get_many(): Argument #2 ($field) must be one of "country_short", "country_long", "region", "city", "isp", "proxy_type", "domain", "usage_type", "asn", "as", "last_seen", "threat", or "is_proxy"
array(1) {
  [0]=>
  bool(false)
}
