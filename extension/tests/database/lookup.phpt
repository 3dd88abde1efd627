--TEST--
Vorlaxen\Database lookup and isProxy: the stored fields with the proxy type and status, null without a row, exceptions for what is no address, which they show escaped and cut
--EXTENSIONS--
vorlaxen
--FILE--
<?php
require __DIR__ . '/../fixtures.inc';

use Vorlaxen\Database;

// main.bin's proxy types, by country code.
const PROXY_TYPES = ['-' => '-', 'AU' => 'PUB', 'JP' => 'DCH', 'US' => 'VPN', 'ZZ' => 'TOR', 'DE' => 'SES', 'FR' => 'WEB'];

// What lookup gives for a row of vorlaxen_get_all's fields on a type 10 file.
function object_answer(array $fields): array {
    $type = PROXY_TYPES[$fields['country_short']];
    $answer = [];
    foreach ($fields as $key => $value) {
        $answer[$key] = $value;
        if ($key === 'isp') $answer['proxy_type'] = $type;
    }
    $answer['is_proxy'] = $fields['country_short'] === '-' ? 0 : (in_array($type, ['DCH', 'SES'], true) ? 2 : 1);
    return $answer;
}

function outcome(callable $call): string {
    try {
        return json_encode($call());
    } catch (Throwable $e) {
        return get_class($e) . ': ' . $e->getMessage();
    }
}

echo "-- main.bin in every mode, against vorlaxen_get_all's answers\n";
vorlaxen_delete_shm();
foreach (MODES as $name => $mode) {
    $db = new Database(fixture('main.bin'), $mode);
    $wrong = 0;
    foreach (main_answers() as $address => $fields) {
        if ($fields['country_short'] === 'INVALID IP ADDRESS') continue;
        $expected = object_answer($fields);
        if ($db->lookup((string)$address) !== $expected || $db->isProxy((string)$address) !== $expected['is_proxy']) {
            ++$wrong;
            echo "$name: $address: ", outcome(fn() => $db->lookup((string)$address)), "\n";
        }
    }
    echo "$name: $wrong wrong\n";
}
vorlaxen_delete_shm();

echo "-- the fields each type stores, no row, and what is no address\n";
$cases = [
    ['type1.bin', '1.2.3.4'], ['type3.bin', '2001:db8::1'], ['type0.bin', '1.2.3.4'], ['type0.bin', '::ffff:1.2.3.4'],
    ['gap.bin', '0.0.0.1'], ['gap.bin', '1.2.3.4'],
    ['main.bin', 'not an address'], ['main.bin', ''], ['main.bin', "1.2.3.4\0"], ['main.bin', "1.2.3.4\0evil"],
    ['main.bin', "1.2.3.4\n[error] forged line \e[2J\\"], ['main.bin', str_repeat("\n", 40)], ['main.bin', str_repeat('1', 100)],
    ['ipv4-only.bin', '2001:db8::1'], ['ipv4-only.bin', '::ffff:1.2.4.9'],
];
foreach ($cases as [$file, $address]) {
    $db = new Database(fixture($file));
    printf("%s %s\n  lookup  %s\n  isProxy %s\n", $file, json_encode($address), outcome(fn() => $db->lookup($address)),
        outcome(fn() => $db->isProxy($address)));
}
?>
--EXPECT--
-- main.bin in every mode, against vorlaxen_get_all's answers
file: 0 wrong
cache: 0 wrong
shared: 0 wrong
-- the fields each type stores, no row, and what is no address
type1.bin "1.2.3.4"
  lookup  {"country_short":"AU","country_long":"Australia","is_proxy":1}
  isProxy 1
type3.bin "2001:db8::1"
  lookup  {"country_short":"DE","country_long":"Germany","region":"Berlin","city":"Berlin","proxy_type":"SES","is_proxy":2}
  isProxy 2
type0.bin "1.2.3.4"
  lookup  {"is_proxy":-1}
  isProxy -1
type0.bin "::ffff:1.2.3.4"
  lookup  {"is_proxy":-1}
  isProxy -1
gap.bin "0.0.0.1"
  lookup  null
  isProxy -1
gap.bin "1.2.3.4"
  lookup  {"country_short":"AU","country_long":"Australia","region":"Queensland","city":"Brisbane","isp":"Alpha Net","proxy_type":"PUB","domain":"alpha.example","usage_type":"ISP","asn":"64500","as":"Alpha AS","last_seen":"3","threat":"SPAM","is_proxy":1}
  isProxy 1
main.bin "not an address"
  lookup  InvalidArgumentException: "not an address" is not an IP address
  isProxy InvalidArgumentException: "not an address" is not an IP address
main.bin ""
  lookup  InvalidArgumentException: "" is not an IP address
  isProxy InvalidArgumentException: "" is not an IP address
main.bin "1.2.3.4\u0000"
  lookup  InvalidArgumentException: "1.2.3.4\x00" is not an IP address
  isProxy InvalidArgumentException: "1.2.3.4\x00" is not an IP address
main.bin "1.2.3.4\u0000evil"
  lookup  InvalidArgumentException: "1.2.3.4\x00evil" is not an IP address
  isProxy InvalidArgumentException: "1.2.3.4\x00evil" is not an IP address
main.bin "1.2.3.4\n[error] forged line \u001b[2J\\"
  lookup  InvalidArgumentException: "1.2.3.4\x0a[error] forged line \x1b[2J\\" is not an IP address
  isProxy InvalidArgumentException: "1.2.3.4\x0a[error] forged line \x1b[2J\\" is not an IP address
main.bin "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n"
  lookup  InvalidArgumentException: "\x0a\x0a\x0a\x0a\x0a\x0a\x0a\x0a\x0a\x0a\x0a\x0a\x0a\x0a\x0a\x0a..." is not an IP address
  isProxy InvalidArgumentException: "\x0a\x0a\x0a\x0a\x0a\x0a\x0a\x0a\x0a\x0a\x0a\x0a\x0a\x0a\x0a\x0a..." is not an IP address
main.bin "1111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111"
  lookup  InvalidArgumentException: "1111111111111111111111111111111111111111111111111111111111111111..." is not an IP address
  isProxy InvalidArgumentException: "1111111111111111111111111111111111111111111111111111111111111111..." is not an IP address
ipv4-only.bin "2001:db8::1"
  lookup  InvalidArgumentException: "2001:db8::1" is an IPv6 address and the database holds no IPv6 ranges
  isProxy InvalidArgumentException: "2001:db8::1" is an IPv6 address and the database holds no IPv6 ranges
ipv4-only.bin "::ffff:1.2.4.9"
  lookup  {"country_short":"JP","country_long":"Japan","region":"Tokyo","city":"Shibuya","isp":"Beta Hosting","proxy_type":"DCH","domain":"beta.example","usage_type":"DCH","asn":"64501","as":"Beta AS","last_seen":"12","threat":"BOTNET","is_proxy":2}
  isProxy 2
