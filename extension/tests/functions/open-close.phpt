--TEST--
vorlaxen_open replaces the open database; vorlaxen_close and vorlaxen_delete_shm
--EXTENSIONS--
vorlaxen
--FILE--
<?php
require __DIR__ . '/../fixtures.inc';

var_dump(vorlaxen_open(fixture('main.bin')), vorlaxen_get_country_short('1.2.3.4'));
// A second file closes the first; lookups answer from the second.
var_dump(vorlaxen_open(fixture('other.bin')), vorlaxen_get_country_short('1.2.3.4'));
var_dump(check_answers(other_answers(), 'other.bin'));

// Argument errors leave the open database open.
foreach ([fn() => vorlaxen_open(), fn() => vorlaxen_open(fixture('main.bin'), 1),
          fn() => vorlaxen_open(fixture('main.bin') . "\0.txt"), fn() => vorlaxen_open([]),
          fn() => vorlaxen_close(1), fn() => vorlaxen_delete_shm(1)] as $call) {
    try {
        $call();
    } catch (Error $e) {
        echo get_class($e), ': ', $e->getMessage(), "\n";
    }
}
var_dump(vorlaxen_get_country_short('1.2.3.4'));

// vorlaxen_delete_shm changes nothing for the open database.
var_dump(vorlaxen_delete_shm(), vorlaxen_get_country_short('1.2.3.4'));

var_dump(vorlaxen_close());
var_dump(vorlaxen_get_country_short('1.2.3.4'));
// Closing with nothing open is quiet; so is vorlaxen_delete_shm.
var_dump(vorlaxen_close(), vorlaxen_delete_shm());
?>
--EXPECTF--
bool(true)
string(2) "AU"
bool(true)
string(2) "NH"
bool(true)
ArgumentCountError: vorlaxen_open() expects exactly 1 argument, 0 given
ArgumentCountError: vorlaxen_open() expects exactly 1 argument, 2 given
ValueError: vorlaxen_open(): Argument #1 ($file_path) must not contain any null bytes
TypeError: vorlaxen_open(): Argument #1 ($file_path) must be of type string, array given
ArgumentCountError: vorlaxen_close() expects exactly 0 arguments, 1 given
ArgumentCountError: vorlaxen_delete_shm() expects exactly 0 arguments, 1 given
string(2) "NH"
NULL
string(2) "NH"
NULL

Warning: vorlaxen_get_country_short(): open db file with vorlaxen_open() before using this function in %s on line %d
bool(false)
NULL
NULL
