<?php
// Instructions per call, counted by valgrind's callgrind: figures that do not
// move with the machine's load, unlike the timings. Each measurement of
// lookup.php runs twice on one list of LONG addresses, calling SHORT and
// LONG times; the difference of the two counts over LONG - SHORT calls
// leaves out start-up and loading the list. Cache memory mode, real data.
//   php instructions.php --php=PHP --module=vorlaxen.so --addresses=DIR
//       --real-db=FILE --mmdb=FILE --out=FILE
$o = getopt('', ['php:', 'module:', 'addresses:', 'real-db:', 'mmdb:', 'out:']);
foreach (['php', 'module', 'addresses', 'real-db', 'mmdb', 'out'] as $k) {
    if (!isset($o[$k])) {
        fwrite(STDERR, "missing --$k\n");
        exit(2);
    }
}
const SHORT = 10000;
const LONG = 30000;
$here = __DIR__;
$work = sys_get_temp_dir() . '/vorlaxen-instructions-' . getmypid();
mkdir($work);

function count_instructions(array $command): ?int {
    $cg = array_merge(['valgrind', '--tool=callgrind', '--callgrind-out-file=/dev/null'], $command);
    $p = proc_open($cg, [1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes);
    stream_get_contents($pipes[1]);
    $err = stream_get_contents($pipes[2]);
    $status = proc_close($p);
    if ($status !== 0 || !preg_match('/Collected : (\d+)/', $err, $m)) {
        fwrite(STDERR, 'failed: ' . implode(' ', $command) . "\n");
        return null;
    }
    return (int)$m[1];
}

$result = [];
foreach (['ipv4', 'ipv6'] as $family) {
    $head = [];
    $in = fopen("{$o['addresses']}/$family.txt", 'r');
    while (count($head) < LONG && ($line = fgets($in)) !== false) {
        $head[] = $line;
    }
    fclose($in);
    $list = "$work/$family.txt";
    file_put_contents($list, implode('', $head));
    $measurements = [
        'ord' => fn($n) => [$o['php'], '-n', "$here/lookup.php", 'ord', $list, '', '0', $n],
        'peer' => fn($n) => [$o['php'], '-n', '-d', 'extension=maxminddb', "$here/lookup.php", 'peer', $list,
                             $o['mmdb'], '0', $n],
        'country_short' => fn($n) => [$o['php'], '-n', '-d', "extension={$o['module']}", "$here/lookup.php",
                                      'country_short', $list, $o['real-db'], '1', $n],
        'all' => fn($n) => [$o['php'], '-n', '-d', "extension={$o['module']}", "$here/lookup.php", 'all', $list,
                            $o['real-db'], '1', $n],
    ];
    foreach ($measurements as $what => $command) {
        fwrite(STDERR, "instructions: $family $what\n");
        $short = count_instructions($command((string)SHORT));
        $long = count_instructions($command((string)LONG));
        if ($short !== null && $long !== null) {
            $result["$what/$family"] = ($long - $short) / (LONG - SHORT);
        }
    }
    unlink($list);
}
rmdir($work);
file_put_contents($o['out'], json_encode($result, JSON_PRETTY_PRINT) . "\n");
