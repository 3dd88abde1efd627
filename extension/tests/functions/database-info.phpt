--TEST--
vorlaxen_get_database_info: the open database's path, header values, size and lookup mode, whether its header is sound, the area in use and the file opened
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

echo "-- whether the header is sound, and why not: the check the object makes\n";
foreach (['main.bin', 'empty.bin', 'damaged/noise.bin', 'damaged/half.bin'] as $file) {
    vorlaxen_open(fixture($file));
    $info = vorlaxen_get_database_info();
    echo "$file: ", json_encode([$info['header_sound'], $info['header_problem']]), "\n";
}

echo "-- the file opened, as it was then\n";
vorlaxen_open(fixture('main.bin'));
$opened = vorlaxen_get_database_info()['opened'];
$stat = stat(fixture('main.bin'));
var_dump($opened === ['device' => $stat['dev'], 'inode' => $stat['ino'], 'size' => $stat['size'],
                      'modified' => $stat['mtime'], 'changed' => $stat['ctime']]);

echo "-- the one area holding another file: refused, the file opened serves\n";
open_in_mode(fixture('type0.bin'), VORLAXEN_SHARED_MEMORY);
vorlaxen_open(fixture('main.bin'));
var_dump(vorlaxen_open_mem(VORLAXEN_SHARED_MEMORY));
$info = vorlaxen_get_database_info();
echo json_encode([$info['mode'], $info['area'], $info['date'], $info['type'], $info['file_size'], $info['opened']['size']]), "\n";

echo "-- the one area another user's: the choice fails, file I/O goes on\n";
chown('/dev/shm/Vorlaxen_Shm', 65534);
vorlaxen_open(fixture('main.bin'));
var_dump(vorlaxen_open_mem(VORLAXEN_SHARED_MEMORY));
$info = vorlaxen_get_database_info();
echo json_encode([$info['mode'], $info['area'], $info['date'], vorlaxen_get_city('1.2.3.4')]), "\n";
echo str_replace(fixture(''), '', vorlaxen_last_error()), "\n";
vorlaxen_close();
vorlaxen_delete_shm();
var_dump(vorlaxen_get_database_info());
?>
--EXPECTF--
Warning: vorlaxen_get_database_info(): open db file with vorlaxen_open() before using this function in %s on line %d
bool(false)
{"path":"main.bin","type":10,"columns":12,"date":"2026-01-01","ipv4_rows":7,"ipv6_rows":4,"ipv4_indexed":true,"ipv6_indexed":true,"file_size":1049797,"mode":0,"proxy_data":true,"header_sound":true,"header_problem":null,"area":null,"shared_refused":null,"opened":{"device":%d,"inode":%d,"size":%d,"modified":%d,"changed":%d}}
{"path":"main-noindex.bin","type":10,"columns":12,"date":"2026-01-01","ipv4_rows":7,"ipv6_rows":4,"ipv4_indexed":false,"ipv6_indexed":false,"file_size":%d,"mode":0,"proxy_data":true,"header_sound":true,"header_problem":null,"area":null,"shared_refused":null,"opened":{"device":%d,"inode":%d,"size":%d,"modified":%d,"changed":%d}}
{"path":"ipv4-only.bin","type":10,"columns":12,"date":"2026-01-01","ipv4_rows":7,"ipv6_rows":0,"ipv4_indexed":true,"ipv6_indexed":false,"file_size":%d,"mode":0,"proxy_data":true,"header_sound":true,"header_problem":null,"area":null,"shared_refused":null,"opened":{"device":%d,"inode":%d,"size":%d,"modified":%d,"changed":%d}}
{"path":"type0.bin","type":0,"columns":1,"date":"2025-07-04","ipv4_rows":7,"ipv6_rows":0,"ipv4_indexed":false,"ipv6_indexed":false,"file_size":%d,"mode":0,"proxy_data":false,"header_sound":true,"header_problem":null,"area":null,"shared_refused":null,"opened":{"device":%d,"inode":%d,"size":%d,"modified":%d,"changed":%d}}
file: {"path":"type1.bin","type":1,"columns":2,"date":"2026-01-01","ipv4_rows":7,"ipv6_rows":4,"ipv4_indexed":true,"ipv6_indexed":true,"file_size":%d,"mode":0,"proxy_data":false,"header_sound":true,"header_problem":null,"area":null,"shared_refused":null,"opened":{"device":%d,"inode":%d,"size":%d,"modified":%d,"changed":%d}}
cache: {"path":"type1.bin","type":1,"columns":2,"date":"2026-01-01","ipv4_rows":7,"ipv6_rows":4,"ipv4_indexed":true,"ipv6_indexed":true,"file_size":%d,"mode":1,"proxy_data":false,"header_sound":true,"header_problem":null,"area":null,"shared_refused":null,"opened":{"device":%d,"inode":%d,"size":%d,"modified":%d,"changed":%d}}
shared: {"path":"type1.bin","type":1,"columns":2,"date":"2026-01-01","ipv4_rows":7,"ipv6_rows":4,"ipv4_indexed":true,"ipv6_indexed":true,"file_size":%d,"mode":2,"proxy_data":false,"header_sound":true,"header_problem":null,"area":"\/Vorlaxen_Shm","shared_refused":null,"opened":{"device":%d,"inode":%d,"size":%d,"modified":%d,"changed":%d}}
bool(true)
-- whether the header is sound, and why not: the check the object makes
main.bin: [true,null]
empty.bin: [false,"the file is shorter than a database header"]
damaged/noise.bin: [false,"the database type is above 10 (type 220, 4 columns)"]
damaged/half.bin: [false,"the IPv4 index does not fit in the file"]
-- the file opened, as it was then
bool(true)
-- the one area holding another file: refused, the file opened serves
bool(false)
[0,null,"2026-01-01",10,1049797,1049797]
-- the one area another user's: the choice fails, file I/O goes on
bool(false)
[0,null,"2026-01-01","Brisbane"]
cannot use shared memory (area /Vorlaxen_Shm) for main.bin: the shared-memory area belongs to another user

Warning: vorlaxen_get_database_info(): open db file with vorlaxen_open() before using this function in %s on line %d
bool(false)
