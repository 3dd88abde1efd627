--TEST--
Shared memory is shared between processes of the file it was filled from, until vorlaxen_delete_shm removes the area
--EXTENSIONS--
vorlaxen
--FILE--
<?php
require __DIR__ . '/../fixtures.inc';

// A second process that opens $file, chooses shared memory and looks up 1.2.3.4.
function second_process(string $file): string {
    $code = sprintf('var_dump(vorlaxen_open(%s), vorlaxen_open_mem(VORLAXEN_SHARED_MEMORY)); echo vorlaxen_get_country_long("1.2.3.4"), "\n";'
        . ' echo str_replace(%s, "", (string) vorlaxen_last_error()), "\n";',
        var_export(fixture($file), true), var_export(fixture(''), true));
    return run_second_php($code);
}

vorlaxen_delete_shm();
var_dump(vorlaxen_open(fixture('main.bin')), vorlaxen_open_mem(VORLAXEN_SHARED_MEMORY));
echo "first: ", vorlaxen_get_country_long('1.2.3.4'), "\n";

echo "-- a second process of the same file answers from the first one's area\n";
echo second_process('main.bin');
echo "-- one that opened another file is refused the area, is told which file it holds, and reads its own file\n";
echo second_process('other.bin');

echo "-- after vorlaxen_delete_shm a new area is filled from the new process's own file\n";
vorlaxen_delete_shm();
echo second_process('other.bin');
echo "-- and the first process keeps answering from the area it has\n";
echo "first: ", vorlaxen_get_country_long('1.2.3.4'), "\n";
var_dump(check_answers(main_answers(), 'first after delete'));

vorlaxen_close();
vorlaxen_delete_shm();
?>
--EXPECT--
bool(true)
bool(true)
first: Australia
-- a second process of the same file answers from the first one's area
bool(true)
bool(true)
Australia

-- one that opened another file is refused the area, is told which file it holds, and reads its own file
bool(true)
bool(false)
Nhfgenyvn
cannot use shared memory (area /Vorlaxen_Shm) for other.bin: the shared-memory area holds another file, filled from main.bin: remove the area (vorlaxen-shm remove, or vorlaxen_delete_shm() in PHP) and the next choice of shared memory fills it from this file
-- after vorlaxen_delete_shm a new area is filled from the new process's own file
bool(true)
bool(true)
Nhfgenyvn

-- and the first process keeps answering from the area it has
first: Australia
bool(true)
