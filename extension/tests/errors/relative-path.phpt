--TEST--
A relative path names a file of the script's working directory, and open_basedir is checked there
--EXTENSIONS--
vorlaxen
--FILE--
<?php
require __DIR__ . '/../fixtures.inc';

// Each case runs in a process started in $top, which holds a database of its
// own (other.bin's answers); the script then moves to $top/allowed, which
// holds main.bin's. The thread-safe engine keeps the script's working
// directory apart from the process's, so the two differ there.
$top = sys_get_temp_dir() . '/vorlaxen-relative-' . getmypid();
@mkdir("$top/allowed", 0700, true);
copy(fixture('other.bin'), "$top/db.bin");
copy(fixture('main.bin'), "$top/allowed/db.bin");

$cases = [
    // open_basedir, path given to vorlaxen_open
    ['', 'db.bin'],
    ['', './db.bin'],
    ['', '../db.bin'],
    ['', 'missing.bin'],
    ["$top/allowed", 'db.bin'],
    ["$top/allowed", '../allowed/db.bin'],
    ["$top/allowed", '../db.bin'],
];

foreach ($cases as [$basedir, $path]) {
    $code = 'chdir("allowed");'
        . ($basedir === '' ? '' : 'ini_set("open_basedir", ' . var_export($basedir, true) . ');')
        . 'var_dump(vorlaxen_open(' . var_export($path, true) . '));'
        . 'var_dump(@vorlaxen_get_country_short("1.2.3.4"));';
    $process = proc_open(second_php_command($code), [1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes, $top);
    $out = stream_get_contents($pipes[1]) . stream_get_contents($pipes[2]);
    fclose($pipes[1]);
    fclose($pipes[2]);
    proc_close($process);
    echo $basedir === '' ? 'no open_basedir' : 'open_basedir allowed/', ", $path:\n";
    echo '  ', trim(preg_replace('/\s+/', ' ', str_replace($top, 'TOP', $out))), "\n";
}

unlink("$top/allowed/db.bin");
unlink("$top/db.bin");
rmdir("$top/allowed");
rmdir($top);
?>
--EXPECTF--
no open_basedir, db.bin:
  bool(true) string(2) "AU"
no open_basedir, ./db.bin:
  bool(true) string(2) "AU"
no open_basedir, ../db.bin:
  bool(true) string(2) "NH"
no open_basedir, missing.bin:
  Vorlaxen library error in opening database missing.bin. bool(false) bool(false)
open_basedir allowed/, db.bin:
  bool(true) string(2) "AU"
open_basedir allowed/, ../allowed/db.bin:
  bool(true) string(2) "AU"
open_basedir allowed/, ../db.bin:
  Warning: vorlaxen_open(): open_basedir restriction in effect. File(../db.bin) is not within the allowed path(s): (TOP/allowed) in Command line code on line 1 bool(false) bool(false)
