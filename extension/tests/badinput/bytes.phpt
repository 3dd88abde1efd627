--TEST--
Arbitrary bytes as address texts: every lookup gives a string, an array or false; a NUL byte makes no address
--EXTENSIONS--
vorlaxen
--FILE--
<?php
require __DIR__ . '/../fixtures.inc';

$texts = [];
for ($b = 0; $b < 256; ++$b) {
    $texts[] = chr($b);
    $texts[] = '1.2.3.' . chr($b);
    $texts[] = '2001:db8::' . chr($b);
}
mt_srand(20260617);
for ($i = 0; $i < 3000; ++$i) {
    $text = '';
    for ($n = mt_rand(0, 64); $n > 0; --$n) {
        // Mostly address characters, so that some texts come close to addresses.
        $text .= mt_rand(0, 3) ? '0123456789abcdef.:'[mt_rand(0, 17)] : chr(mt_rand(0, 255));
    }
    $texts[] = $text;
}
$with_nul = ["1.2.3.4\0", "1.2.3.4\0junk", "\0" . "1.2.3.4", "2001:db8::1\0", "::ffff:1.2.4.9\0"];

$odd = 0;
foreach (MODES as $name => $mode) {
    open_in_mode(fixture('main.bin'), $mode);
    foreach ($texts as $text) {
        $one = vorlaxen_get_city($text);
        $all = vorlaxen_get_all($text);
        if (!(is_string($one) || $one === false) || !(is_array($all) || $all === false)) {
            echo "$name: ", bin2hex($text), " gave ", gettype($one), ' and ', gettype($all), "\n";
            ++$odd;
        }
    }
    foreach ($with_nul as $text) {
        if (vorlaxen_get_country_short($text) !== 'INVALID IP ADDRESS' ||
            vorlaxen_get_all($text) !== same_text('INVALID IP ADDRESS')) {
            echo "$name: ", bin2hex($text), " was taken for an address\n";
            ++$odd;
        }
    }
    vorlaxen_close();
}
vorlaxen_delete_shm();
echo count($texts) + count($with_nul), " texts in ", count(MODES), " modes, $odd odd answers\n";
?>
--EXPECT--
3773 texts in 3 modes, 0 odd answers
