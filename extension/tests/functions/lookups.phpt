--TEST--
The eleven getters and vorlaxen_get_all answer from the open database, error texts included
--EXTENSIONS--
vorlaxen
--FILE--
<?php
require __DIR__ . '/../fixtures.inc';

var_dump(vorlaxen_open(fixture('main.bin')));
var_dump(check_answers(main_answers(), 'main.bin'));

// The array holds exactly the eleven keys, in order, and nothing on proxy status or type.
var_dump(array_keys(vorlaxen_get_all('1.2.3.4')) === FIELDS);

// Every getter returns the error text as a plain string.
var_dump(vorlaxen_get_isp('not an address'), vorlaxen_get_threat('1.2.3.4.5'));

// An address text with a NUL byte is no address, not the text before the NUL.
var_dump(vorlaxen_get_country_short("1.2.3.4\0junk"), vorlaxen_get_all("1.2.3.4\0") === same_text('INVALID IP ADDRESS'));

// Integers and other scalars are converted to text by the engine.
var_dump(vorlaxen_get_city(123));
?>
--EXPECT--
bool(true)
bool(true)
bool(true)
string(18) "INVALID IP ADDRESS"
string(18) "INVALID IP ADDRESS"
string(18) "INVALID IP ADDRESS"
bool(true)
string(18) "INVALID IP ADDRESS"
