--TEST--
Vorlaxen\Database::network and vorlaxen_get_network: the range and the largest block on range edges, family ends, single-address and unaligned ranges, IPv4 in IPv6 forms, addresses as inet_ntop writes them, no range, what is no address
--EXTENSIONS--
vorlaxen
--FILE--
<?php
require __DIR__ . '/../fixtures.inc';

use Vorlaxen\Database;

// The shared-memory areas this test makes are removed at its end: later
// tests count the areas.
$areas_before = glob('/dev/shm/Vorlaxen_*');

function outcome(callable $call): string {
    try {
        return json_encode($call(), JSON_UNESCAPED_SLASHES);
    } catch (Throwable $e) {
        return get_class($e) . ': ' . $e->getMessage();
    }
}

// networks.bin: 10.0.0.5 alone, 10.0.0.6 to 10.0.0.200, 255.255.255.254 to
// the top; 2001:db8::1 alone, 2001:db8::2 to 2001:db8::1:0, ffff:...:fff0 to
// the top; "-" between them.
$cases = [
    ['main.bin', '1.2.3.0'], ['main.bin', '1.2.3.255'], ['main.bin', '1.2.4.0'], ['main.bin', '1.2.2.255'],
    ['main.bin', '0.0.0.0'], ['main.bin', '255.255.255.255'], ['main.bin', '::'],
    ['main.bin', 'ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff'], ['main.bin', '2001:DB8:0:ffff:ffff:ffff:ffff:ffff'],
    ['networks.bin', '10.0.0.4'], ['networks.bin', '10.0.0.5'], ['networks.bin', '10.0.0.6'], ['networks.bin', '10.0.0.7'],
    ['networks.bin', '10.0.0.8'], ['networks.bin', '10.0.0.100'], ['networks.bin', '10.0.0.199'],
    ['networks.bin', '10.0.0.200'], ['networks.bin', '10.0.0.201'], ['networks.bin', '255.255.255.253'],
    ['networks.bin', '255.255.255.254'], ['networks.bin', '255.255.255.255'],
    ['networks.bin', '2001:db8::1'], ['networks.bin', '2001:db8::2'], ['networks.bin', '2001:db8::8000'],
    ['networks.bin', '2001:db8::1:0'], ['networks.bin', '2001:db8::1:1'], ['networks.bin', 'ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffef'],
    ['networks.bin', 'ffff:ffff:ffff:ffff:ffff:ffff:ffff:fff7'], ['networks.bin', 'ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff'],
    // An IPv4 address in mapped, 6to4 and Teredo form is in the IPv4 table.
    ['networks.bin', '::ffff:10.0.0.5'], ['networks.bin', '2002:0a00:0006::1'], ['networks.bin', '2001:0:4136:e378:8000:63bf:f5ff:ff9b'],
    ['ipv4-only.bin', '::ffff:1.2.4.9'],
    // Range ends written as inet_ntop writes them: dotted in ::ffff:0:0/96,
    // the first of two equally long runs of zero groups compressed.
    ['address-texts.bin', '::fff0:0:1'], ['address-texts.bin', '1:0:0:1:0:0:1:0'],
    ['address-texts.bin', '1:0:0:1:0:0:1:1'], ['address-texts.bin', '1::1:0:0:2:0'],
    // No range, an IPv6 address without IPv6 ranges, what is no address.
    ['gap.bin', '0.0.0.1'], ['ipv4-only.bin', '2001:db8::1'], ['main.bin', 'not an address'], ['main.bin', ''],
    ['main.bin', "1.2.3.4\0"], ['main.bin', '1.2.3.256'],
];
$objects = [];
foreach ($cases as [$file, $address]) {
    $db = $objects[$file] ??= new Database(fixture($file));
    vorlaxen_open(fixture($file));
    $method = outcome(fn() => $db->network($address));
    $function = outcome(fn() => vorlaxen_get_network($address));
    printf("%s %s\n  %s\n", $file, json_encode($address), $method);
    // The function answers as the method, with false for null and exceptions.
    if ($function !== ($method[0] === '{' ? $method : 'false')) echo "  function: $function\n";
}

echo "-- every mode answers alike\n";
vorlaxen_delete_shm();
foreach (MODES as $name => $mode) {
    $db = new Database(fixture('networks.bin'), $mode);
    $same = true;
    foreach ($cases as [$file, $address]) {
        if ($file === 'networks.bin' && outcome(fn() => $db->network($address)) !== outcome(fn() => $objects[$file]->network($address))) {
            $same = false;
            echo "$name: $address differs\n";
        }
    }
    echo "$name: ", $same ? 'same' : 'different', "\n";
}
vorlaxen_delete_shm();

echo "-- without a database, closed\n";
vorlaxen_close();
var_dump(vorlaxen_get_network('1.2.3.4'));
$db = new Database(fixture('main.bin'));
$db->close();
echo outcome(fn() => $db->network('1.2.3.4')), "\n";
foreach (array_diff(glob('/dev/shm/Vorlaxen_*'), $areas_before) as $area) unlink($area);
?>
--EXPECTF--
main.bin "1.2.3.0"
  {"family":4,"first":"1.2.3.0","last":"1.2.3.255","block":"1.2.3.0/24"}
main.bin "1.2.3.255"
  {"family":4,"first":"1.2.3.0","last":"1.2.3.255","block":"1.2.3.0/24"}
main.bin "1.2.4.0"
  {"family":4,"first":"1.2.4.0","last":"1.2.4.255","block":"1.2.4.0/24"}
main.bin "1.2.2.255"
  {"family":4,"first":"0.0.0.0","last":"1.2.2.255","block":"1.2.2.0/24"}
main.bin "0.0.0.0"
  {"family":4,"first":"0.0.0.0","last":"1.2.2.255","block":"0.0.0.0/8"}
main.bin "255.255.255.255"
  {"family":4,"first":"255.255.255.0","last":"255.255.255.255","block":"255.255.255.0/24"}
main.bin "::"
  {"family":6,"first":"::","last":"2001:db7:ffff:ffff:ffff:ffff:ffff:ffff","block":"::/3"}
main.bin "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"
  {"family":6,"first":"2001:db8:2::","last":"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff","block":"8000::/1"}
main.bin "2001:DB8:0:ffff:ffff:ffff:ffff:ffff"
  {"family":6,"first":"2001:db8::","last":"2001:db8:0:ffff:ffff:ffff:ffff:ffff","block":"2001:db8::/48"}
networks.bin "10.0.0.4"
  {"family":4,"first":"0.0.0.0","last":"10.0.0.4","block":"10.0.0.4/32"}
networks.bin "10.0.0.5"
  {"family":4,"first":"10.0.0.5","last":"10.0.0.5","block":"10.0.0.5/32"}
networks.bin "10.0.0.6"
  {"family":4,"first":"10.0.0.6","last":"10.0.0.200","block":"10.0.0.6/31"}
networks.bin "10.0.0.7"
  {"family":4,"first":"10.0.0.6","last":"10.0.0.200","block":"10.0.0.6/31"}
networks.bin "10.0.0.8"
  {"family":4,"first":"10.0.0.6","last":"10.0.0.200","block":"10.0.0.8/29"}
networks.bin "10.0.0.100"
  {"family":4,"first":"10.0.0.6","last":"10.0.0.200","block":"10.0.0.64/26"}
networks.bin "10.0.0.199"
  {"family":4,"first":"10.0.0.6","last":"10.0.0.200","block":"10.0.0.192/29"}
networks.bin "10.0.0.200"
  {"family":4,"first":"10.0.0.6","last":"10.0.0.200","block":"10.0.0.200/32"}
networks.bin "10.0.0.201"
  {"family":4,"first":"10.0.0.201","last":"255.255.255.253","block":"10.0.0.201/32"}
networks.bin "255.255.255.253"
  {"family":4,"first":"10.0.0.201","last":"255.255.255.253","block":"255.255.255.252/31"}
networks.bin "255.255.255.254"
  {"family":4,"first":"255.255.255.254","last":"255.255.255.255","block":"255.255.255.254/31"}
networks.bin "255.255.255.255"
  {"family":4,"first":"255.255.255.254","last":"255.255.255.255","block":"255.255.255.254/31"}
networks.bin "2001:db8::1"
  {"family":6,"first":"2001:db8::1","last":"2001:db8::1","block":"2001:db8::1/128"}
networks.bin "2001:db8::2"
  {"family":6,"first":"2001:db8::2","last":"2001:db8::1:0","block":"2001:db8::2/127"}
networks.bin "2001:db8::8000"
  {"family":6,"first":"2001:db8::2","last":"2001:db8::1:0","block":"2001:db8::8000/113"}
networks.bin "2001:db8::1:0"
  {"family":6,"first":"2001:db8::2","last":"2001:db8::1:0","block":"2001:db8::1:0/128"}
networks.bin "2001:db8::1:1"
  {"family":6,"first":"2001:db8::1:1","last":"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffef","block":"2001:db8::1:1/128"}
networks.bin "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffef"
  {"family":6,"first":"2001:db8::1:1","last":"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffef","block":"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffe0/124"}
networks.bin "ffff:ffff:ffff:ffff:ffff:ffff:ffff:fff7"
  {"family":6,"first":"ffff:ffff:ffff:ffff:ffff:ffff:ffff:fff0","last":"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff","block":"ffff:ffff:ffff:ffff:ffff:ffff:ffff:fff0/124"}
networks.bin "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"
  {"family":6,"first":"ffff:ffff:ffff:ffff:ffff:ffff:ffff:fff0","last":"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff","block":"ffff:ffff:ffff:ffff:ffff:ffff:ffff:fff0/124"}
networks.bin "::ffff:10.0.0.5"
  {"family":4,"first":"10.0.0.5","last":"10.0.0.5","block":"10.0.0.5/32"}
networks.bin "2002:0a00:0006::1"
  {"family":4,"first":"10.0.0.6","last":"10.0.0.200","block":"10.0.0.6/31"}
networks.bin "2001:0:4136:e378:8000:63bf:f5ff:ff9b"
  {"family":4,"first":"10.0.0.6","last":"10.0.0.200","block":"10.0.0.64/26"}
ipv4-only.bin "::ffff:1.2.4.9"
  {"family":4,"first":"1.2.4.0","last":"1.2.4.255","block":"1.2.4.0/24"}
address-texts.bin "::fff0:0:1"
  {"family":6,"first":"::fff0:0:0","last":"::ffff:0.255.255.255","block":"::fff0:0:0/93"}
address-texts.bin "1:0:0:1:0:0:1:0"
  {"family":6,"first":"::1:0:0:0","last":"1::1:0:0:1:0","block":"1::1:0:0:1:0/128"}
address-texts.bin "1:0:0:1:0:0:1:1"
  {"family":6,"first":"1::1:0:0:1:1","last":"1::2:0:0:2:0","block":"1::1:0:0:1:1/128"}
address-texts.bin "1::1:0:0:2:0"
  {"family":6,"first":"1::1:0:0:1:1","last":"1::2:0:0:2:0","block":"1::1:0:0:2:0/111"}
gap.bin "0.0.0.1"
  null
ipv4-only.bin "2001:db8::1"
  InvalidArgumentException: "2001:db8::1" is an IPv6 address and the database holds no IPv6 ranges
main.bin "not an address"
  InvalidArgumentException: "not an address" is not an IP address
main.bin ""
  InvalidArgumentException: "" is not an IP address
main.bin "1.2.3.4\u0000"
  InvalidArgumentException: "1.2.3.4\x00" is not an IP address
main.bin "1.2.3.256"
  InvalidArgumentException: "1.2.3.256" is not an IP address
-- every mode answers alike
file: same
cache: same
shared: same
-- without a database, closed

Warning: vorlaxen_get_network(): open db file with vorlaxen_open() before using this function in %s on line %d
bool(false)
Vorlaxen\Exception: the database is closed
