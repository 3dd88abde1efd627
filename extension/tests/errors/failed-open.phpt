--TEST--
A file that cannot be opened: the message on standard output in its place, false, and no database
--EXTENSIONS--
vorlaxen
--FILE--
<?php
require __DIR__ . '/../fixtures.inc';

var_dump(vorlaxen_open(fixture('main.bin')));
echo "before\n";
var_dump(vorlaxen_open(fixture('missing.bin')));
echo "after\n";
// The earlier database was closed before the new path was tried.
var_dump(vorlaxen_get_country_short('1.2.3.4'));
var_dump(vorlaxen_open_mem(VORLAXEN_CACHE_MEMORY));
// A folder is no database either.
var_dump(vorlaxen_open(fixture('inner')));
?>
--EXPECTF--
bool(true)
before
Vorlaxen library error in opening database %s/missing.bin.
bool(false)
after

Warning: vorlaxen_get_country_short(): open db file with vorlaxen_open() before using this function in %s on line %d
bool(false)
bool(false)
Vorlaxen library error in opening database %s/inner.
bool(false)
