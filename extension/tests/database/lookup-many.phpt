--TEST--
Vorlaxen\Database lookupMany: each address answered as lookup answers it, under its key, in every mode; null without a row and, instead of an exception, for what is no address
--EXTENSIONS--
vorlaxen
--FILE--
<?php
require __DIR__ . '/../fixtures.inc';

use Vorlaxen\Database;

function single(Database $db, mixed $address): ?array {
    try {
        return $db->lookup(is_string($address) ? $address : '');
    } catch (InvalidArgumentException $e) {
        return null;
    }
}

$addresses = [];
foreach (range(0, 3) as $round) {
    foreach (array_keys(main_answers()) as $i => $address) {
        $addresses[$round % 2 ? "k$round-$i" : $round * 100 + $i] = (string)$address;
    }
}
$addresses['int'] = 16909060;
$addresses['object'] = new stdClass();

vorlaxen_delete_shm();
foreach (MODES as $name => $mode) {
    $db = new Database(fixture('main.bin'), $mode);
    $got = $db->lookupMany($addresses);
    $wrong = 0;
    foreach ($addresses as $key => $address) {
        if (!array_key_exists($key, $got) || $got[$key] !== single($db, $address)) {
            ++$wrong;
            echo "$name: $key: ", json_encode($got[$key] ?? 'missing'), "\n";
        }
    }
    printf("%s: %d answers, keys in order: %s, %d wrong\n", $name, count($got),
        var_export(array_keys($got) === array_keys($addresses), true), $wrong);
}
vorlaxen_delete_shm();

echo "-- IPv6 on an IPv4-only file, no address, a row, no row, empty\n";
$db = new Database(fixture('ipv4-only.bin'));
var_dump(array_map(fn($a) => $a === null ? null : $a['country_short'],
    $db->lookupMany(['2001:db8::1', 'not an address', '1.2.3.4', '::ffff:1.2.3.4'])));
var_dump((new Database(fixture('gap.bin')))->lookupMany(['0.0.0.1']), $db->lookupMany([]));

echo "-- closed\n";
$db->close();
try {
    $db->lookupMany(['1.2.3.4']);
} catch (Throwable $e) {
    echo get_class($e), ': ', $e->getMessage(), "\n";
}
?>
--EXPECTF--
file: 110 answers, keys in order: true, 0 wrong
cache: 110 answers, keys in order: true, 0 wrong
shared: 110 answers, keys in order: true, 0 wrong
-- IPv6 on an IPv4-only file, no address, a row, no row, empty
array(4) {
  [0]=>
  NULL
  [1]=>
  NULL
  [2]=>
  string(2) "AU"
  [3]=>
  string(2) "AU"
}
array(1) {
  [0]=>
  NULL
}
array(0) {
}
-- closed
%s: %s
