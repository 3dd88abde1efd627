<?php
// Runs the PHP measurements, each in its own process, alternated over several
// rounds, and writes their medians and spreads as JSON.
//   php driver.php --php=PHP --module=vorlaxen.so --addresses=DIR --real-db=FILE
//       --mmdb=FILE --synthetic-db=FILE [--rounds=5] --out=FILE
$o = getopt('', ['php:', 'module:', 'addresses:', 'real-db:', 'mmdb:', 'synthetic-db:', 'rounds::', 'out:']);
foreach (['php', 'module', 'addresses', 'real-db', 'mmdb', 'synthetic-db', 'out'] as $k) {
    if (!isset($o[$k])) {
        fwrite(STDERR, "missing --$k\n");
        exit(2);
    }
}
$rounds = (int)($o['rounds'] ?? 5);
$here = __DIR__;
$vorlaxen = [$o['php'], '-n', '-d', 'extension=' . $o['module']];
$peer = [$o['php'], '-n', '-d', 'extension=maxminddb'];
$plain = [$o['php'], '-n'];
$modes = ['file_io' => 0, 'cache_memory' => 1, 'shared_memory' => 2];

// In each round the runs that the targets compare (the peer, PHP's trivial
// call, the memory modes on the real data) follow one another, so that the
// ratios taken within a round share the machine's state of the moment.
$runs = [];
foreach (['ipv4', 'ipv6'] as $family) {
    $list = "{$o['addresses']}/$family.txt";
    $runs["ord/$family"] = array_merge($plain, ["$here/lookup.php", 'ord', $list]);
    $runs["peer/real/$family"] = array_merge($peer, ["$here/lookup.php", 'peer', $list, $o['mmdb']]);
    $later = [];
    foreach (['real' => $o['real-db'], 'synthetic' => $o['synthetic-db']] as $db => $file) {
        foreach ($modes as $mode => $n) {
            foreach (['country_short', 'all'] as $what) {
                $command = array_merge($vorlaxen, ["$here/lookup.php", $what, $list, $file, (string)$n]);
                if ($db === 'real' && $mode !== 'file_io') {
                    $runs["vorlaxen/$db/$family/$mode/$what"] = $command;
                } else {
                    $later["vorlaxen/$db/$family/$mode/$what"] = $command;
                }
            }
        }
    }
    $runs += $later;
}

require __DIR__ . '/runs.inc';

$samples = [];
for ($r = 1; $r <= $rounds; ++$r) {
    fwrite(STDERR, "PHP round $r of $rounds\n");
    foreach ($runs as $name => $command) {
        $result = run($command);
        if ($result !== null) {
            $samples[$name][$r] = $result['ns'];
        }
    }
}
$results = ['lookups' => [], 'memory' => []];
foreach ($samples as $name => $values) {
    $results['lookups'][$name] = ['median_ns' => median($values), 'min_ns' => min($values),
                                  'max_ns' => max($values), 'runs' => count($values)];
}
// Every run by round, for ratios taken within a round.
$results['samples'] = $samples;

// Memory: peak RSS by mode (-1: the engine alone), and a second process
// attached to an area that another process holds.
$list = "{$o['addresses']}/ipv4.txt";
foreach ([-1, 0, 1, 2] as $mode) {
    $m = run(array_merge($vorlaxen, ["$here/memory.php", 'peak', $o['real-db'], (string)$mode, $list]));
    if ($m !== null) {
        $results['memory']['peak_rss_kib'][(string)$mode] = $m['peak_rss_kib'];
    }
}
foreach (['real' => $o['real-db'], 'synthetic' => $o['synthetic-db']] as $db => $file) {
    $m = run(array_merge($vorlaxen, ["$here/memory.php", 'holder', $file, $list], $vorlaxen));
    if ($m !== null) {
        $results['memory']['second_process'][$db] = $m + ['file_kib' => intdiv(filesize($file), 1024)];
    }
}
file_put_contents($o['out'], json_encode($results, JSON_PRETTY_PRINT) . "\n");
