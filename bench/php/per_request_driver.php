<?php
// The per-request measurement: each case in its own process, the cases
// alternated over several rounds; prints medians beside the peer and the
// targets, and writes them as JSON.
//   php per_request_driver.php --php=PHP --module=vorlaxen.so --addresses=FILE
//       --real-db=FILE --mmdb=FILE --big-db=FILE [--rounds=5] [--requests=3000] --out=FILE
$o = getopt('', ['php:', 'module:', 'addresses:', 'real-db:', 'mmdb:', 'big-db:', 'rounds::', 'requests::', 'out:']);
foreach (['php', 'module', 'addresses', 'real-db', 'mmdb', 'big-db', 'out'] as $k) {
    if (!isset($o[$k])) {
        fwrite(STDERR, "missing --$k\n");
        exit(2);
    }
}
$rounds = (int)($o['rounds'] ?? 5);
$requests = (string)(int)($o['requests'] ?? 3000);
$script = __DIR__ . '/per_request.php';
$vorlaxen = [$o['php'], '-n', '-d', 'extension=' . $o['module'], $script, 'vorlaxen'];
$modes = ['file_io' => 0, 'cache_memory' => 1, 'shared_memory' => 2];
$runs = ['peer' => [$o['php'], '-n', '-d', 'extension=maxminddb', $script, 'peer', $o['mmdb'], '-',
                    $o['addresses'], $requests]];
foreach (['real' => $o['real-db'], 'big' => $o['big-db']] as $db => $file) {
    foreach ($modes as $mode => $n) {
        $runs["$db/$mode"] = array_merge($vorlaxen, [$file, (string)$n, $o['addresses'], $requests]);
    }
}

require __DIR__ . '/runs.inc';

$samples = [];
for ($r = 1; $r <= $rounds; ++$r) {
    fwrite(STDERR, "per-request round $r of $rounds\n");
    foreach ($runs as $name => $command) {
        $result = run($command);
        if ($result !== null) {
            $samples[$name][] = $result;
        }
    }
}
$results = [];
foreach ($samples as $name => $values) {
    $results[$name] = ['median_ns' => median(array_column($values, 'ns')),
                       'first_ns' => median(array_column($values, 'first_ns')),
                       'peak_rss_kib' => max(array_column($values, 'peak_rss_kib')),
                       'runs' => count($values)];
}
file_put_contents($o['out'], json_encode(['requests' => (int)$requests, 'rounds' => $rounds,
                                          'results' => $results], JSON_PRETTY_PRINT) . "\n");

$us = fn(float $ns): string => sprintf('%.2f us', $ns / 1000);
$verdict = fn(bool $ok): string => $ok ? 'met' : 'NOT MET';
$peer = $results['peer']['median_ns'] ?? null;
printf("Per request: open + mode + one lookup, median of %d rounds of %s requests in one process\n",
       $rounds, $requests);
printf("  %-22s %12s %14s %12s\n", 'case', 'per request', 'first request', 'peak RSS');
foreach ($results as $name => $r) {
    printf("  %-22s %12s %14s %9d KiB\n", $name, $us($r['median_ns']), $us($r['first_ns']), $r['peak_rss_kib']);
}
if ($peer === null) {
    echo "  the peer did not run: no targets\n";
    exit(1);
}
$all = true;
foreach ($modes as $mode => $n) {
    foreach (['real', 'big'] as $db) {
        if (!isset($results["$db/$mode"])) {
            printf("  %s/%s did not run: NOT MET\n", $db, $mode);
            $all = false;
            continue;
        }
        $ratio = $results["$db/$mode"]['median_ns'] / $peer;
        $ok = $ratio <= 0.1;
        $all = $all && $ok;
        printf("  target %-20s %.3fx the peer (at most 0.1x): %s\n", "$db/$mode", $ratio, $verdict($ok));
    }
    if (isset($results["big/$mode"], $results["real/$mode"])) {
        $growth = $results["big/$mode"]['median_ns'] / $results["real/$mode"]['median_ns'];
        $ok = $growth <= 1.5;
        $all = $all && $ok;
        printf("  target %-20s %.2fx the small database (at most 1.5x): %s\n", "big/$mode", $growth, $verdict($ok));
    }
}
exit(0);
