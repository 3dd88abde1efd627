--TEST--
Address texts of every length up to 1 MiB are no address, and lookups say so
--EXTENSIONS--
vorlaxen
--FILE--
<?php
require __DIR__ . '/../fixtures.inc';

vorlaxen_open(fixture('main.bin'));
$lengths = range(0, 300);
for ($bits = 9; $bits <= 20; ++$bits) {
    array_push($lengths, (1 << $bits) - 1, 1 << $bits, (1 << $bits) + 1);
}
// A valid address with something after it, before it, or only filler.
$shapes = [
    'suffix' => fn(int $n) => '1.2.3.4' . str_repeat('x', max(0, $n - 7)),
    'zeros before' => fn(int $n) => str_repeat('0', max(0, $n - 7)) . '1.2.3.4',
    'colons' => fn(int $n) => str_repeat(':', $n),
    'digits' => fn(int $n) => str_repeat('9', $n),
    'ipv6 groups' => fn(int $n) => substr(str_repeat('ffff:', intdiv($n, 5) + 1), 0, $n),
];
$wrong = 0;
$checked = 0;
foreach ($shapes as $shape => $make) {
    foreach ($lengths as $n) {
        $text = $make($n);
        // Short texts of some shapes are addresses (7 bytes of 'suffix' is 1.2.3.4).
        $valid = @inet_pton($text) !== false;
        $one = vorlaxen_get_country_short($text);
        $all = vorlaxen_get_all($text);
        ++$checked;
        if ($valid) {
            if (!is_string($one) || !is_array($all)) {
                echo "$shape, $n bytes: an address without an answer\n";
                ++$wrong;
            }
        } elseif ($one !== 'INVALID IP ADDRESS' || $all !== same_text('INVALID IP ADDRESS')) {
            echo "$shape, $n bytes: ", var_export($one, true), "\n";
            ++$wrong;
        }
    }
}
vorlaxen_close();
echo "texts checked: $checked, wrong: $wrong\n";
?>
--EXPECTF--
texts checked: %d, wrong: 0
