--TEST--
vorlaxen_get_database_info: the open database's path, header values, size and lookup mode
--EXTENSIONS--
vorlaxen
--FILE--
<?php
require __DIR__ . '/../fixtures.inc';

var_dump(vorlaxen_get_database_info());

function info_line(): string {
    $info = vorlaxen_get_database_info();
    $info['path'] = basename($info['path']);
    return json_encode($info);
}

foreach (['main.bin', 'main-noindex.bin', 'ipv4-only.bin', 'type0.bin'] as $file) {
    vorlaxen_open(fixture($file));
    echo info_line(), "\n";
}
foreach (MODES as $name => $mode) {
    open_in_mode(fixture('type1.bin'), $mode);
    echo "$name: ", info_line(), "\n";
}
// The path is made absolute.
chdir(fixture('inner'));
vorlaxen_open('main.bin');
var_dump(vorlaxen_get_database_info()['path'] === fixture('inner') . '/main.bin');
vorlaxen_close();
var_dump(vorlaxen_get_database_info());
vorlaxen_delete_shm();
?>
--EXPECTF--
Warning: vorlaxen_get_database_info(): open db file with vorlaxen_open() before using this function in %s on line %d
bool(false)
{"path":"main.bin","type":10,"columns":12,"date":"2026-01-01","ipv4_rows":7,"ipv6_rows":4,"ipv4_indexed":true,"ipv6_indexed":true,"file_size":1049797,"mode":0}
{"path":"main-noindex.bin","type":10,"columns":12,"date":"2026-01-01","ipv4_rows":7,"ipv6_rows":4,"ipv4_indexed":false,"ipv6_indexed":false,"file_size":%d,"mode":0}
{"path":"ipv4-only.bin","type":10,"columns":12,"date":"2026-01-01","ipv4_rows":7,"ipv6_rows":0,"ipv4_indexed":true,"ipv6_indexed":false,"file_size":%d,"mode":0}
{"path":"type0.bin","type":0,"columns":1,"date":"2025-07-04","ipv4_rows":7,"ipv6_rows":0,"ipv4_indexed":false,"ipv6_indexed":false,"file_size":%d,"mode":0}
file: {"path":"type1.bin","type":1,"columns":2,"date":"2026-01-01","ipv4_rows":7,"ipv6_rows":4,"ipv4_indexed":true,"ipv6_indexed":true,"file_size":%d,"mode":0}
cache: {"path":"type1.bin","type":1,"columns":2,"date":"2026-01-01","ipv4_rows":7,"ipv6_rows":4,"ipv4_indexed":true,"ipv6_indexed":true,"file_size":%d,"mode":1}
shared: {"path":"type1.bin","type":1,"columns":2,"date":"2026-01-01","ipv4_rows":7,"ipv6_rows":4,"ipv4_indexed":true,"ipv6_indexed":true,"file_size":%d,"mode":2}
bool(true)

Warning: vorlaxen_get_database_info(): open db file with vorlaxen_open() before using this function in %s on line %d
bool(false)
