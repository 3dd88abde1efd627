<?php
// What following the path costs a lookup of Vorlaxen\Database, and what the
// network answer costs beside a plain lookup.
//
// One measurement, in a process of its own:
//   php follow.php one WHAT DATABASE ADDRESSES MODE FOLLOW [CALLS]
// WHAT: lookup, isProxy or network, called on one object opened in MODE
// (0, 1 or 2) with $follow = FOLLOW, once per address for CALLS addresses
// (the list repeated as needed). Prints one JSON object: ns per call, calls.
//
// All of them, alternated over rounds, with ratios taken within each round:
//   php follow.php --php=PHP --module=vorlaxen.so --db=FILE --addresses=FILE
//       [--mode=1] [--rounds=5] [--calls=1000000]
// follow_on_to_off: the same call with $follow = 60 against 0 (the check
// reads a clock that costs no system call and looks at the path once a
// minute); network_to_lookup: network() against lookup(). With strace on
// the machine it also counts the system calls of whole runs of CALLS
// lookups: extra_per_lookup_follow_60 is what $follow = 60 adds to $follow =
// 0, per lookup (0: nothing per lookup); extra_follow_1 what $follow = 1
// adds in all (a stat for each second the run lasts under strace).
if (($argv[1] ?? '') === 'one') {
    [, , $what, $database, $addresses_file, $mode, $follow] = $argv;
    $calls = (int)($argv[7] ?? 1000000);
    $addresses = file($addresses_file, FILE_IGNORE_NEW_LINES);
    if ($addresses === false || count($addresses) === 0) {
        fwrite(STDERR, "no addresses in $addresses_file\n");
        exit(1);
    }
    $n = count($addresses);
    $db = new Vorlaxen\Database($database, (int)$mode, (int)$follow);
    $start = hrtime(true);
    switch ($what) {
        case 'lookup':
            for ($i = 0; $i < $calls; ++$i) $r = $db->lookup($addresses[$i % $n]);
            break;
        case 'isProxy':
            for ($i = 0; $i < $calls; ++$i) $r = $db->isProxy($addresses[$i % $n]);
            break;
        case 'network':
            for ($i = 0; $i < $calls; ++$i) $r = $db->network($addresses[$i % $n]);
            break;
        default:
            fwrite(STDERR, "unknown measurement $what\n");
            exit(2);
    }
    $elapsed = hrtime(true) - $start;
    echo json_encode(['ns' => $elapsed / $calls, 'calls' => $calls]), "\n";
    exit(0);
}

$o = getopt('', ['php:', 'module:', 'db:', 'addresses:', 'mode::', 'rounds::', 'calls::']);
foreach (['php', 'module', 'db', 'addresses'] as $k) {
    if (!isset($o[$k])) {
        fwrite(STDERR, "missing --$k\n");
        exit(2);
    }
}
$mode = (string)(int)($o['mode'] ?? 1);
$rounds = (int)($o['rounds'] ?? 5);
$calls = (int)($o['calls'] ?? 1000000);
$command = fn(string $what, int $follow, int $n) => [$o['php'], '-n', '-d', 'extension=' . $o['module'], __FILE__,
    'one', $what, $o['db'], $o['addresses'], $mode, (string)$follow, (string)$n];
$runs = [
    'lookup/off' => $command('lookup', 0, $calls),
    'lookup/on' => $command('lookup', 60, $calls),
    'isProxy/off' => $command('isProxy', 0, $calls),
    'isProxy/on' => $command('isProxy', 60, $calls),
    'network/off' => $command('network', 0, $calls),
];

require __DIR__ . '/runs.inc';

$ns = [];
$ratios = [];
for ($r = 1; $r <= $rounds; ++$r) {
    $round = [];
    foreach ($runs as $name => $run) {
        $result = run($run);
        if ($result === null) exit(1);
        $round[$name] = $ns[$name][] = $result['ns'];
    }
    $ratios['lookup_follow_on_to_off'][] = $round['lookup/on'] / $round['lookup/off'];
    $ratios['isProxy_follow_on_to_off'][] = $round['isProxy/on'] / $round['isProxy/off'];
    $ratios['network_to_lookup'][] = $round['network/off'] / $round['lookup/off'];
}
$report = ['mode' => (int)$mode, 'rounds' => $rounds, 'calls' => $calls, 'ns' => [], 'ratios' => []];
foreach ($ns as $name => $values) $report['ns'][$name] = round(median($values), 1);
foreach ($ratios as $name => $values) $report['ratios'][$name] = round(median($values), 4);

// System calls of whole runs, counted by strace: the start-up's are the same
// in each, so what differs is what the lookups make.
$strace = trim((string)shell_exec('command -v strace'));
if ($strace !== '') {
    $count = function (array $run) use ($strace): ?int {
        $out = tempnam(sys_get_temp_dir(), 'strace');
        $p = proc_open(array_merge([$strace, '-f', '-c', '-o', $out], $run), [1 => ['file', '/dev/null', 'w']], $pipes);
        $status = proc_close($p);
        $text = file_get_contents($out);
        unlink($out);
        if ($status !== 0 || !preg_match('/^\s*100\.00\s+\S+\s+\S+\s+(\d+)\s/m', $text, $m)) return null;
        return (int)$m[1];
    };
    $syscalls = [
        'lookup/off' => $count($command('lookup', 0, $calls)),
        'lookup/follow_60' => $count($command('lookup', 60, $calls)),
        'lookup/follow_1' => $count($command('lookup', 1, $calls)),
    ];
    $report['syscalls'] = $syscalls;
    if (!in_array(null, $syscalls, true)) {
        $report['syscalls']['extra_per_lookup_follow_60'] = round(($syscalls['lookup/follow_60'] - $syscalls['lookup/off']) / $calls, 6);
        $report['syscalls']['extra_follow_1'] = $syscalls['lookup/follow_1'] - $syscalls['lookup/off'];
    }
}
echo json_encode($report, JSON_PRETTY_PRINT), "\n";
