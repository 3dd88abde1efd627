--TEST--
Vorlaxen\Database lookupMany with a field: each address answered with lookup()'s value under that key, under its key, for every field and mode, across the library's groups; null without a row, without the field, and for what is no address; an unknown field
--EXTENSIONS--
vorlaxen
--FILE--
<?php
require __DIR__ . '/../fixtures.inc';

use Vorlaxen\Database;

// The shared-memory areas this test makes are removed at its end: later
// tests count the areas.
$areas_before = glob('/dev/shm/Vorlaxen_*');

const MANY_FIELDS = ['country_short', 'country_long', 'region', 'city', 'isp', 'proxy_type', 'domain', 'usage_type',
                     'asn', 'as', 'last_seen', 'threat', 'is_proxy'];

function single(Database $db, string $field, mixed $address): string|int|null {
    try {
        return $db->lookup(is_string($address) ? $address : '')[$field] ?? null;
    } catch (InvalidArgumentException $e) {
        return null;
    }
}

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
$addresses['object'] = new stdClass();
$ref = '1.2.4.9';
$addresses['ref'] = &$ref;
$addresses[-7] = '2001:db8::1';

vorlaxen_delete_shm();
// A type storing every field, one storing two, one without IPv6.
foreach (['main.bin', 'type1.bin', 'ipv4-only.bin'] as $file) {
    foreach (MODES as $name => $mode) {
        $db = new Database(fixture($file), $mode);
        $wrong = 0;
        $order = true;
        foreach (MANY_FIELDS as $field) {
            $got = $db->lookupMany($addresses, $field);
            $order = $order && array_keys($got) === array_keys($addresses);
            foreach ($addresses as $key => $address) {
                if (!array_key_exists($key, $got) || $got[$key] !== single($db, $field, $address)) {
                    ++$wrong;
                    echo "$file $name $field $key: ", json_encode($got[$key] ?? 'missing'), "\n";
                }
            }
        }
        printf("%s %s: %d fields of %d answers, keys in order: %s, %d wrong\n", $file, $name, count(MANY_FIELDS),
            count($addresses), var_export($order, true), $wrong);
    }
}
vorlaxen_delete_shm();

echo "-- a few answers, null for the field, empty, unknown fields, closed\n";
$db = new Database(fixture('main.bin'));
var_dump($db->lookupMany(['x' => '1.2.3.4', 3 => '2001:db8::1', 'none' => '1.2.5.0', 'bad' => '1.2.3'], 'city'));
var_dump($db->lookupMany(['1.2.4.0', 'not an address'], 'is_proxy'), $db->lookupMany([], 'asn'));
var_dump($db->lookupMany(['1.2.3.4'], null) === $db->lookupMany(['1.2.3.4']));
foreach (['', 'City', 'first', "city\0"] as $field) {
    try {
        $db->lookupMany(['1.2.3.4'], $field);
    } catch (ValueError $e) {
        echo json_encode($field), ': ', $e->getMessage(), "\n";
    }
}
var_dump((new Database(fixture('gap.bin')))->lookupMany(['0.0.0.1'], 'country_short'));
$db->close();
foreach (['city', 'town'] as $field) {
    try {
        $db->lookupMany(['1.2.3.4'], $field);
    } catch (Throwable $e) {
        echo get_class($e), "\n";
    }
}
foreach (array_diff(glob('/dev/shm/Vorlaxen_*'), $areas_before) as $area) unlink($area);
?>
--EXPECT--
main.bin file: 13 fields of 112 answers, keys in order: true, 0 wrong
main.bin cache: 13 fields of 112 answers, keys in order: true, 0 wrong
main.bin shared: 13 fields of 112 answers, keys in order: true, 0 wrong
type1.bin file: 13 fields of 112 answers, keys in order: true, 0 wrong
type1.bin cache: 13 fields of 112 answers, keys in order: true, 0 wrong
type1.bin shared: 13 fields of 112 answers, keys in order: true, 0 wrong
ipv4-only.bin file: 13 fields of 112 answers, keys in order: true, 0 wrong
ipv4-only.bin cache: 13 fields of 112 answers, keys in order: true, 0 wrong
ipv4-only.bin shared: 13 fields of 112 answers, keys in order: true, 0 wrong
-- a few answers, null for the field, empty, unknown fields, closed
array(4) {
  ["x"]=>
  string(8) "Brisbane"
  [3]=>
  string(6) "Berlin"
  ["none"]=>
  string(1) "-"
  ["bad"]=>
  NULL
}
array(2) {
  [0]=>
  int(2)
  [1]=>
  NULL
}
array(0) {
}
bool(true)
"": Vorlaxen\Database::lookupMany(): Argument #2 ($field) must be one of "country_short", "country_long", "region", "city", "isp", "proxy_type", "domain", "usage_type", "asn", "as", "last_seen", "threat", or "is_proxy"
"City": Vorlaxen\Database::lookupMany(): Argument #2 ($field) must be one of "country_short", "country_long", "region", "city", "isp", "proxy_type", "domain", "usage_type", "asn", "as", "last_seen", "threat", or "is_proxy"
"first": Vorlaxen\Database::lookupMany(): Argument #2 ($field) must be one of "country_short", "country_long", "region", "city", "isp", "proxy_type", "domain", "usage_type", "asn", "as", "last_seen", "threat", or "is_proxy"
"city\u0000": Vorlaxen\Database::lookupMany(): Argument #2 ($field) must be one of "country_short", "country_long", "region", "city", "isp", "proxy_type", "domain", "usage_type", "asn", "as", "last_seen", "threat", or "is_proxy"
array(1) {
  [0]=>
  NULL
}
Vorlaxen\Exception
ValueError
