--TEST--
vorlaxen_get_proxy_type and vorlaxen_is_proxy: the proxy type and the status as a number, in every mode and type
--EXTENSIONS--
vorlaxen
--FILE--
<?php
require __DIR__ . '/../fixtures.inc';

var_dump(vorlaxen_get_proxy_type('1.2.3.4'), vorlaxen_is_proxy('1.2.3.4'));

$addresses = ['0.0.0.1', '1.2.3.4', '1.2.4.9', '198.51.100.77', '255.255.255.255', '2001:db8::1',
              '2001:db8:1::5', '::ffff:1.2.4.9', 'not an address', "1.2.3.4\0"];
$files = ['main.bin' => MODES, 'type1.bin' => ['file' => VORLAXEN_FILE_IO], 'type0.bin' => ['file' => VORLAXEN_FILE_IO],
          'ipv4-only.bin' => ['cache' => VORLAXEN_CACHE_MEMORY], 'gap.bin' => ['file' => VORLAXEN_FILE_IO]];
foreach ($files as $file => $modes) {
    $lines = [];
    foreach ($modes as $name => $mode) {
        open_in_mode(fixture($file), $mode);
        $line = '';
        foreach ($addresses as $address) {
            $line .= sprintf("  %-16s %-34s %s\n", json_encode($address), var_export(vorlaxen_get_proxy_type($address), true),
                var_export(vorlaxen_is_proxy($address), true));
        }
        $lines[$line][] = $name;
    }
    // Every mode answers alike: one table per file.
    foreach ($lines as $line => $names) {
        echo "$file (", implode(', ', $names), ")\n$line";
    }
}
vorlaxen_close();
vorlaxen_delete_shm();
?>
--EXPECTF--
Warning: vorlaxen_get_proxy_type(): open db file with vorlaxen_open() before using this function in %s on line %d

Warning: vorlaxen_is_proxy(): open db file with vorlaxen_open() before using this function in %s on line %d
bool(false)
bool(false)
main.bin (file, cache, shared)
  "0.0.0.1"        '-'                                0
  "1.2.3.4"        'PUB'                              1
  "1.2.4.9"        'DCH'                              2
  "198.51.100.77"  'VPN'                              1
  "255.255.255.255" 'TOR'                              1
  "2001:db8::1"    'SES'                              2
  "2001:db8:1::5"  'WEB'                              1
  "::ffff:1.2.4.9" 'DCH'                              2
  "not an address" 'INVALID IP ADDRESS'               -1
  "1.2.3.4\u0000"  'INVALID IP ADDRESS'               -1
type1.bin (file)
  "0.0.0.1"        'NOT SUPPORTED'                    0
  "1.2.3.4"        'NOT SUPPORTED'                    1
  "1.2.4.9"        'NOT SUPPORTED'                    1
  "198.51.100.77"  'NOT SUPPORTED'                    1
  "255.255.255.255" 'NOT SUPPORTED'                    1
  "2001:db8::1"    'NOT SUPPORTED'                    1
  "2001:db8:1::5"  'NOT SUPPORTED'                    1
  "::ffff:1.2.4.9" 'NOT SUPPORTED'                    1
  "not an address" 'INVALID IP ADDRESS'               -1
  "1.2.3.4\u0000"  'INVALID IP ADDRESS'               -1
type0.bin (file)
  "0.0.0.1"        'NOT SUPPORTED'                    -1
  "1.2.3.4"        'NOT SUPPORTED'                    -1
  "1.2.4.9"        'NOT SUPPORTED'                    -1
  "198.51.100.77"  'NOT SUPPORTED'                    -1
  "255.255.255.255" 'NOT SUPPORTED'                    -1
  "2001:db8::1"    'IPV6 ADDRESS MISSING IN IPV4 BIN' -1
  "2001:db8:1::5"  'IPV6 ADDRESS MISSING IN IPV4 BIN' -1
  "::ffff:1.2.4.9" 'NOT SUPPORTED'                    -1
  "not an address" 'INVALID IP ADDRESS'               -1
  "1.2.3.4\u0000"  'INVALID IP ADDRESS'               -1
ipv4-only.bin (cache)
  "0.0.0.1"        '-'                                0
  "1.2.3.4"        'PUB'                              1
  "1.2.4.9"        'DCH'                              2
  "198.51.100.77"  'VPN'                              1
  "255.255.255.255" 'TOR'                              1
  "2001:db8::1"    'IPV6 ADDRESS MISSING IN IPV4 BIN' -1
  "2001:db8:1::5"  'IPV6 ADDRESS MISSING IN IPV4 BIN' -1
  "::ffff:1.2.4.9" 'DCH'                              2
  "not an address" 'INVALID IP ADDRESS'               -1
  "1.2.3.4\u0000"  'INVALID IP ADDRESS'               -1
gap.bin (file)
  "0.0.0.1"        false                              false
  "1.2.3.4"        'PUB'                              1
  "1.2.4.9"        'DCH'                              2
  "198.51.100.77"  'VPN'                              1
  "255.255.255.255" 'TOR'                              1
  "2001:db8::1"    'SES'                              2
  "2001:db8:1::5"  'WEB'                              1
  "::ffff:1.2.4.9" 'DCH'                              2
  "not an address" 'INVALID IP ADDRESS'               -1
  "1.2.3.4\u0000"  'INVALID IP ADDRESS'               -1
