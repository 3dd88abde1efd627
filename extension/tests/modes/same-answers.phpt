--TEST--
The same answers in all three lookup modes, with and without indexes
--EXTENSIONS--
vorlaxen
--FILE--
<?php
require __DIR__ . '/../fixtures.inc';

foreach (['main.bin', 'main-noindex.bin'] as $file) {
    foreach (MODES as $name => $mode) {
        $chosen = open_in_mode(fixture($file), $mode);
        echo "$file $name: mode chosen ", var_export($chosen, true), ', answers ',
            check_answers(main_answers(), "$file $name") ? 'right' : 'WRONG', "\n";
        vorlaxen_close();
    }
}
vorlaxen_delete_shm();
?>
--EXPECT--
main.bin file: mode chosen true, answers right
main.bin cache: mode chosen true, answers right
main.bin shared: mode chosen true, answers right
main-noindex.bin file: mode chosen true, answers right
main-noindex.bin cache: mode chosen true, answers right
main-noindex.bin shared: mode chosen true, answers right
