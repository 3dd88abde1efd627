<?php
// The report of bench/isolated.sh: each figure as a ratio to dram/chain of
// its round, median [min..max] over the rounds; for PHP also the call less
// the strrev loop, as a ratio to the library's figure of the same kind.
//   php isolated_report.php WORK_DIR ROUNDS
[, $work, $rounds] = $argv;
$rounds = (int)$rounds;
$ratio = [];  // name => [round => x DRAM]
$ns = [];
for ($r = 1; $r <= $rounds; ++$r) {
    $json = json_decode(file_get_contents("$work/library-$r.json"), true);
    $round = [];
    foreach ($json['benchmarks'] as $b) {
        $round[preg_replace('#/iterations:\d+#', '', $b['name'])] = $b['real_time'];
    }
    $dram[$r] = $round['dram/chain'];
    foreach ($round as $name => $t) {
        $ns[$name][$r] = $t;
        $ratio[$name][$r] = $t / $dram[$r];
    }
}
foreach (file("$work/php.txt", FILE_IGNORE_NEW_LINES) as $line) {
    [$r, $name, $j] = explode(' ', $line, 3);
    $t = json_decode($j, true)['ns'];
    $ns["php/$name"][(int)$r] = $t;
    $ratio["php/$name"][(int)$r] = $t / $dram[(int)$r];
}
function spread(array $v): string {
    sort($v);
    $n = count($v);
    $m = $n % 2 ? $v[intdiv($n, 2)] : ($v[$n / 2 - 1] + $v[$n / 2]) / 2;
    return sprintf('%.2f [%.2f..%.2f]', $m, $v[0], $v[$n - 1]);
}
printf("%-52s %10s  %s\n", 'benchmark', 'ns (med)', 'x dram/chain, median [min..max]');
foreach ($ratio as $name => $v) {
    $t = $ns[$name];
    sort($t);
    printf("%-52s %10.1f  %s\n", $name, $t[intdiv(count($t), 2)], spread($v));
}
// PHP less the empty call, against the library (in place, cache memory).
echo "\n(PHP - strrev) / library, same kind, cache memory\n";
foreach (['scale', 'real'] as $db) {
    foreach (['ipv4', 'ipv6'] as $f) {
        foreach (['country_short' => 'country_short', 'is_proxy' => 'is_proxy', 'proxy_type' => 'proxy_type',
                  'all' => 'all', 'lookup' => 'all'] as $what => $lib) {
            foreach (['' => 'answer', 'isolated:' => 'isolated'] as $p => $l) {
                $php = "php/$db/$f/$p$what";
                $base = "php/$db/$f/{$p}strrev";
                $library = "$l/$db/$f/cache_memory/$lib";
                if (!isset($ns[$php], $ns[$base], $ns[$library])) continue;
                $v = [];
                foreach ($ns[$php] as $r => $t) $v[] = ($t - $ns[$base][$r]) / $ns[$library][$r];
                printf("%-52s %s\n", "$db/$f/$p$what", spread($v));
            }
        }
    }
}
