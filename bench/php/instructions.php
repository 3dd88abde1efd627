<?php
// Instructions per call, counted by valgrind's callgrind: figures that do not
// move with the machine's load, unlike the timings. Each measurement of
// lookup.php runs twice, over the first SHORT and the first LONG addresses of
// a list; the difference of the two counts over LONG - SHORT calls leaves out
// start-up and loading the list. Cache memory mode, real data.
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
    $all = file("{$o['addresses']}/$family.txt", FILE_IGNORE_NEW_LINES);
    $lists = [];
    foreach ([SHORT, LONG] as $n) {
        $lists[$n] = "$work/$family-$n.txt";
        file_put_contents($lists[$n], implode("\n", array_slice($all, 0, $n)) . "\n");
    }
    $measurements = [
        'ord' => fn($list) => [$o['php'], '-n', "$here/lookup.php", 'ord', $list],
        'peer' => fn($list) => [$o['php'], '-n', '-d', 'extension=maxminddb', "$here/lookup.php", 'peer', $list,
                                $o['mmdb']],
        'country_short' => fn($list) => [$o['php'], '-n', '-d', "extension={$o['module']}", "$here/lookup.php",
                                         'country_short', $list, $o['real-db'], '1'],
        'all' => fn($list) => [$o['php'], '-n', '-d', "extension={$o['module']}", "$here/lookup.php", 'all', $list,
                               $o['real-db'], '1'],
    ];
    foreach ($measurements as $what => $command) {
        fwrite(STDERR, "instructions: $family $what\n");
        $short = count_instructions($command($lists[SHORT]));
        $long = count_instructions($command($lists[LONG]));
        if ($short !== null && $long !== null) {
            $result["$what/$family"] = ($long - $short) / (LONG - SHORT);
        }
    }
    foreach ($lists as $list) {
        unlink($list);
    }
}
rmdir($work);
file_put_contents($o['out'], json_encode($result, JSON_PRETTY_PRINT) . "\n");
