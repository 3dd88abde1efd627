--TEST--
vorlaxen_open_mem: once per opened database, only 0, 1 and 2, never with a warning
--EXTENSIONS--
vorlaxen
--FILE--
<?php
require __DIR__ . '/../fixtures.inc';

function choose($method) {
    try {
        $result = var_export(vorlaxen_open_mem($method), true);
    } catch (Error $e) {
        $result = get_class($e) . ': ' . $e->getMessage();
    }
    echo var_export($method, true), ": $result\n";
}

echo "-- no database\n";
choose(VORLAXEN_CACHE_MEMORY);

echo "-- out of range, then a real choice, then no second choice\n";
vorlaxen_open(fixture('main.bin'));
choose(3);
choose(-1);
choose(PHP_INT_MAX);
choose(2 ** 32 + 1);  // mode 1 in its low 32 bits
choose('abc');
choose(VORLAXEN_CACHE_MEMORY);
choose(VORLAXEN_CACHE_MEMORY);
choose(VORLAXEN_FILE_IO);
echo vorlaxen_get_city('1.2.3.4'), "\n";

echo "-- file I/O locks the choice too\n";
vorlaxen_close();
vorlaxen_open(fixture('main.bin'));
choose(VORLAXEN_FILE_IO);
choose(VORLAXEN_SHARED_MEMORY);

echo "-- a new vorlaxen_open unlocks it\n";
vorlaxen_open(fixture('other.bin'));
choose(VORLAXEN_CACHE_MEMORY);
echo vorlaxen_get_city('1.2.3.4'), "\n";

echo "-- a failed load locks it and lookups go on\n";
vorlaxen_open(fixture('empty.bin'));
choose(VORLAXEN_CACHE_MEMORY);
choose(VORLAXEN_CACHE_MEMORY);
vorlaxen_open(fixture('main.bin'));
choose(VORLAXEN_CACHE_MEMORY);
echo vorlaxen_get_city('1.2.3.4'), "\n";
?>
--EXPECT--
-- no database
1: false
-- out of range, then a real choice, then no second choice
3: false
-1: false
9223372036854775807: false
4294967297: false
'abc': TypeError: vorlaxen_open_mem(): Argument #1 ($method) must be of type int, string given
1: true
1: false
0: false
Brisbane
-- file I/O locks the choice too
0: true
2: false
-- a new vorlaxen_open unlocks it
1: true
Oevfonar
-- a failed load locks it and lookups go on
1: false
1: false
1: true
Brisbane
