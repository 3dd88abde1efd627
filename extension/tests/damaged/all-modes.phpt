--TEST--
Damaged database files: every lookup in every mode gives a string, an array or false, alike in every mode
--EXTENSIONS--
vorlaxen
--FILE--
<?php
require __DIR__ . '/../fixtures.inc';
require __DIR__ . '/damaged.inc';

$addresses = array_merge(array_keys(main_answers()),
    ['1.2.3.4', '100.64.0.1', '2001:db8::1', '::1', '::ffff:198.51.100.77', '2001:0:0:0:0:0:fefd:fcfb']);
$dir = sys_get_temp_dir() . '/vorlaxen-damaged-' . getmypid();
@mkdir($dir, 0700);
$path = "$dir/damaged.bin";

$files = 0;
$lookups = 0;
foreach (damaged_variants(file_get_contents(fixture('main.bin'))) as $name => $bytes) {
    file_put_contents($path, $bytes);
    ++$files;
    $answers = [];
    foreach (MODES as $mode_name => $mode) {
        // A memory mode may refuse a file (an empty one); lookups then read the file.
        open_in_mode($path, $mode);
        foreach ($addresses as $address) {
            $address = (string)$address;
            $all = vorlaxen_get_all($address);
            if (!is_array($all) && $all !== false) {
                echo "$name, $mode_name, $address: vorlaxen_get_all gave ", gettype($all), "\n";
            }
            $answers[$mode_name][$address]['all'] = $all;
            foreach (FIELDS as $field) {
                $one = ('vorlaxen_get_' . $field)($address);
                if (!is_string($one) && $one !== false) {
                    echo "$name, $mode_name, $address: vorlaxen_get_$field gave ", gettype($one), "\n";
                }
                $answers[$mode_name][$address][$field] = $one;
            }
            $lookups += 1 + count(FIELDS);
        }
        vorlaxen_close();
    }
    if ($answers['file'] !== $answers['cache'] || $answers['file'] !== $answers['shared']) {
        echo "$name: the modes answer differently\n";
    }
}
vorlaxen_delete_shm();
@unlink($path);
@rmdir($dir);
echo $files > 60 ? "damaged files tried: $files, lookups: $lookups\n" : "only $files damaged files\n";
?>
--EXPECTF--
damaged files tried: %d, lookups: %d
