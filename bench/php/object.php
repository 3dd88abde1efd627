<?php
// What a web request pays for the database object: construct it, look up one
// address, let it go; against the peer's new Reader, get and close.
//
// One measurement, in a process of its own:
//   php object.php one WHO DATABASE ADDRESSES [MODE [ITERATIONS]]
// WHO: vorlaxen (Vorlaxen\Database on DATABASE in MODE 0, 1 or 2) or peer
// (MaxMind\Db\Reader on the MMDB file DATABASE). The first iteration stands
// for the first request of the process and is timed apart; the others are
// the later requests. Prints one JSON object: first_ns, ns (per later
// iteration), iterations.
//
// All of them, alternated over rounds, with the ratios to the peer:
//   php object.php --php=PHP --module=vorlaxen.so --real-db=FILE
//       --mmdb=FILE --addresses=FILE [--rounds=5] [--iterations=20000]
// Prints one JSON object: for each run the median ns of its rounds, and for
// each mode the median of the rounds' ratios to the peer (target: at most 0.1).
if (($argv[1] ?? '') === 'one') {
    [, , $who, $database, $addresses_file] = $argv;
    $mode = (int)($argv[5] ?? 0);
    $iterations = (int)($argv[6] ?? 20000);
    $addresses = file($addresses_file, FILE_IGNORE_NEW_LINES);
    if ($addresses === false || count($addresses) === 0) {
        fwrite(STDERR, "no addresses in $addresses_file\n");
        exit(1);
    }
    $n = count($addresses);
    if ($who === 'vorlaxen') {
        // A fresh area of this database, as a deployment would have it.
        if ($mode === Vorlaxen\Database::SHARED_MEMORY) {
            vorlaxen_delete_shm();
        }
        $request = function (string $address) use ($database, $mode) {
            $db = new Vorlaxen\Database($database, $mode);
            return $db->lookup($address);
        };
    } else {
        $request = function (string $address) use ($database) {
            $reader = new MaxMind\Db\Reader($database);
            $r = $reader->get($address);
            $reader->close();
            return $r;
        };
    }
    $start = hrtime(true);
    $request($addresses[0]);
    $first = hrtime(true) - $start;
    $start = hrtime(true);
    for ($i = 1; $i <= $iterations; ++$i) {
        $request($addresses[$i % $n]);
    }
    $ns = (hrtime(true) - $start) / $iterations;
    echo json_encode(['first_ns' => $first, 'ns' => $ns, 'iterations' => $iterations]), "\n";
    exit(0);
}

$o = getopt('', ['php:', 'module:', 'real-db:', 'mmdb:', 'addresses:', 'rounds::', 'iterations::']);
foreach (['php', 'module', 'real-db', 'mmdb', 'addresses'] as $k) {
    if (!isset($o[$k])) {
        fwrite(STDERR, "missing --$k\n");
        exit(2);
    }
}
$rounds = (int)($o['rounds'] ?? 5);
$iterations = (string)(int)($o['iterations'] ?? 20000);
$self = __FILE__;
$runs = ['peer' => [$o['php'], '-n', '-d', 'extension=maxminddb', $self, 'one', 'peer', $o['mmdb'], $o['addresses'], '0', $iterations]];
foreach (['file_io' => 0, 'cache_memory' => 1, 'shared_memory' => 2] as $mode => $n) {
    $runs[$mode] = [$o['php'], '-n', '-d', 'extension=' . $o['module'], $self, 'one', 'vorlaxen', $o['real-db'],
                    $o['addresses'], (string)$n, $iterations];
}

require __DIR__ . '/runs.inc';

$ns = [];
$first = [];
$ratios = [];
for ($r = 1; $r <= $rounds; ++$r) {
    $round = [];
    foreach ($runs as $name => $command) {
        $result = run($command);
        if ($result === null) exit(1);
        $round[$name] = $result['ns'];
        $ns[$name][] = $result['ns'];
        $first[$name][] = $result['first_ns'];
    }
    foreach ($runs as $name => $command) {
        if ($name !== 'peer') $ratios[$name][] = $round[$name] / $round['peer'];
    }
}
$report = ['rounds' => $rounds, 'iterations' => (int)$iterations, 'ns' => [], 'first_request_ns' => [], 'ratio_to_peer' => []];
foreach ($ns as $name => $values) {
    $report['ns'][$name] = round(median($values), 1);
    $report['first_request_ns'][$name] = median($first[$name]);
}
foreach ($ratios as $name => $values) {
    $report['ratio_to_peer'][$name] = round(median($values), 4);
}
echo json_encode($report, JSON_PRETTY_PRINT), "\n";
