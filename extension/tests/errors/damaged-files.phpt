--TEST--
Damaged database files answer without crashing, and alike in every lookup mode
--EXTENSIONS--
vorlaxen
--FILE--
<?php
require __DIR__ . '/../fixtures.inc';

$addresses = array_merge(array_keys(main_answers()), ['1.2.3.4', '100.64.0.1', '2001:db8::1', '::1']);
$files = glob(fixture('damaged') . '/*.bin');
$files[] = fixture('empty.bin');
usort($files, fn($a, $b) => strcmp(basename($a), basename($b)));
foreach ($files as $file) {
    $answers = [];
    foreach (MODES as $name => $mode) {
        // The memory modes may refuse a file (an empty one); lookups then read the file.
        open_in_mode($file, $mode);
        foreach ($addresses as $address) {
            $answers[$name][$address] = lookup_all_ways((string)$address);
        }
        vorlaxen_close();
    }
    $same = $answers['file'] === $answers['cache'] && $answers['file'] === $answers['shared'];
    echo basename($file), ': ', $same ? 'same answers in every mode' : 'ANSWERS DIFFER', "\n";
    if (!$same) {
        var_dump($answers);
    }
}
vorlaxen_delete_shm();
?>
--EXPECT--
bases-past-end.bin: same answers in every mode
empty.bin: same answers in every mode
half.bin: same answers in every mode
header-only.bin: same answers in every mode
huge-row-counts.bin: same answers in every mode
index-garbage.bin: same answers in every mode
last-byte-cut.bin: same answers in every mode
no-columns.bin: same answers in every mode
noise.bin: same answers in every mode
short-header.bin: same answers in every mode
string-offsets-past-end.bin: same answers in every mode
type-200.bin: same answers in every mode
wide-columns.bin: same answers in every mode
