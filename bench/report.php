<?php
// Prints every benchmark figure with its ratios and each target as met or
// not met, from the files that scripts/bench.sh collects in one folder:
// library.json (Google Benchmark), reads.txt, attach-*.txt, php.json and,
// when counted, instructions.json.
//   php report.php DIR
$dir = $argv[1];
$lib = json_decode(file_get_contents("$dir/library.json"), true);
$ns = [];
foreach ($lib['benchmarks'] as $b) {
    if (($b['aggregate_name'] ?? '') !== 'median' && isset($b['aggregate_name'])) {
        continue;
    }
    $name = preg_replace('#/iterations:\d+#', '', $b['run_name']);
    $unit = ['ns' => 1, 'us' => 1e3, 'ms' => 1e6, 's' => 1e9][$b['time_unit']];
    $ns[$name] = $b['real_time'] * $unit;
}
$reads = [];
foreach (file("$dir/reads.txt", FILE_IGNORE_NEW_LINES) as $line) {
    [, $db, $family, $what, $calls, $bytes] = explode(' ', $line);
    $reads["$db/$family/$what"] = [(float)$calls, (float)$bytes];
}
$php = json_decode(file_get_contents("$dir/php.json"), true);
$targets = [];

function target(string $what, bool $met, string $figure): void {
    global $targets;
    $targets[] = sprintf("  %-8s %s: %s", $met ? 'met' : 'NOT MET', $what, $figure);
}
function f($v): string {
    return $v >= 10000 ? sprintf('%.0f', $v) : ($v >= 100 ? sprintf('%.0f', $v) : sprintf('%.1f', $v));
}

$dbs = isset($ns['floor/real/ipv4']) ? ['real', 'synthetic'] : ['synthetic'];
$modes = ['file_io', 'cache_memory', 'shared_memory'];
echo "== Library (C++, ns per lookup, median of repetitions; ratio to the floor)\n";
foreach ($dbs as $db) {
    foreach (['ipv4', 'ipv6'] as $family) {
        $floor = $ns["floor/$db/$family"];
        printf("%s %s: floor %s ns\n", $db, $family, f($floor));
        foreach ($modes as $mode) {
            foreach (['country_short', 'all'] as $what) {
                $t = $ns["lookup/$db/$family/$mode/$what"];
                printf("  %-14s %-13s %8s ns  %6.2fx floor", $mode, $what, f($t), $t / $floor);
                if (isset($ns["answer/$db/$family/$mode/$what"])) {
                    $t = $ns["answer/$db/$family/$mode/$what"];
                    printf("   in place %8s ns  %6.2fx floor", f($t), $t / $floor);
                }
                echo "\n";
            }
        }
    }
}

echo "\n== File I/O mode (read system calls and bytes per lookup; time beside the stdio byte-by-byte baseline)\n";
foreach ($dbs as $db) {
    foreach (['ipv4', 'ipv6'] as $family) {
        foreach (['country_short', 'all'] as $what) {
            [$calls, $bytes] = $reads["$db/$family/$what"];
            $t = $ns["lookup/$db/$family/file_io/$what"];
            $base = $ns["stdio_baseline/$db/$family/$what"];
            printf("  %-9s %s %-13s %5.2f reads %6.0f bytes  %7s ns  baseline %7s ns  ratio %.3f\n",
                $db, $family, $what, $calls, $bytes, f($t), f($base), $t / $base);
            target("file I/O $db $family $what: at most 5 read calls per lookup", $calls <= 5, sprintf('%.2f', $calls));
            target("file I/O $db $family $what: at most 0.1x the stdio baseline", $t / $base <= 0.1,
                sprintf('%.3f', $t / $base));
        }
    }
}

echo "\n== Opening and loading (us)\n";
foreach ($dbs as $db) {
    $load = $ns["load_cache_memory/$db"];
    $once = $ns["read_file_once/$db"];
    printf("  %-9s db_open %.2f us, cache memory load %.0f us, reading the file once %.0f us (%.2fx), attaching to the shared area %.1f us\n",
        $db, $ns["open/$db"] / 1e3, $load / 1e3, $once / 1e3, $load / $once, $ns["attach_shared_memory/$db"] / 1e3);
    target("loading cache memory $db: at most 1.5x reading the file once", $load / $once <= 1.5, sprintf('%.2fx', $load / $once));
}

echo "\n== A second process attaching to an existing shared area (C++, KiB)\n";
foreach ($dbs as $db) {
    $a = [];
    foreach (file("$dir/attach-$db.txt", FILE_IGNORE_NEW_LINES) as $line) {
        [, $k, $v] = explode(' ', $line);
        $a[$k] = (int)$v;
    }
    $private = $a['Private_Clean_after_lookups'] + $a['Private_Dirty_after_lookups'];
    $beyond = $a['Rss_after_lookups'] - $a['area_pages_mapped_kib'];
    printf("  %-9s file %d KiB; reads of the file while attaching %d; after attaching Rss +%d Pss +%d;" .
        " after %d lookups Rss +%d Pss +%d private +%d; pages of the area mapped %d (%d%% of the file)\n",
        $db, $a['file_kib'], $a['file_reads_while_attaching'], $a['Rss_after_attach'], $a['Pss_after_attach'],
        $a['lookups'], $a['Rss_after_lookups'], $a['Pss_after_lookups'], $private, $a['area_pages_mapped_kib'],
        100 * $a['area_pages_mapped_kib'] / max(1, $a['file_kib']));
    target("attaching $db: reads nothing from the database file", $a['file_reads_while_attaching'] === 0,
        $a['file_reads_while_attaching'] . ' read calls');
    target("attaching $db: lookups add no more than the pages they touch", $beyond <= 512 && $private <= 256,
        "Rss beyond the area's mapped pages +$beyond KiB, private +$private KiB");
}

echo "\n== PHP (ns per call, median [min..max] of runs, each in its own process)\n";
$l = $php['lookups'];
$m = fn(string $k) => $l[$k]['median_ns'];
foreach (['ipv4', 'ipv6'] as $family) {
    $peer = $m("peer/real/$family");
    $ord = $m("ord/$family");
    $show = function (string $label, string $k) use ($l) {
        printf("  %-44s %8s ns [%s..%s] (%d runs)\n", $label, f($l[$k]['median_ns']), f($l[$k]['min_ns']),
            f($l[$k]['max_ns']), $l[$k]['runs']);
    };
    echo "$family:\n";
    $show("ord (PHP's trivial-call cost)", "ord/$family");
    $show('MaxMind\\Db\\Reader::get (peer, MMDB twin)', "peer/real/$family");
    foreach ($dbs as $db) {
        foreach ($modes as $mode) {
            foreach (['country_short', 'all'] as $what) {
                $k = "vorlaxen/$db/$family/$mode/$what";
                $show("$db $mode " . ($what === 'all' ? 'vorlaxen_get_all' : 'vorlaxen_get_country_short'), $k);
            }
        }
    }
    // The targets take each round's ratio (runs of one round follow one
    // another, so they share the machine's state of the moment) and their
    // median; the ratio of the medians is shown beside it.
    $floor = $ns["floor/real/$family"];
    $samples = $php['samples'];
    $in_round = function (string $ours, callable $base) use ($samples): array {
        $ratios = [];
        foreach ($samples[$ours] ?? [] as $r => $ns) {
            $b = $base($r);
            if ($b !== null) {
                $ratios[] = $ns / $b;
            }
        }
        sort($ratios);
        return $ratios;
    };
    $mid = fn(array $v) => !$v ? NAN : (count($v) % 2 ? $v[intdiv(count($v), 2)]
                                                       : ($v[count($v) / 2 - 1] + $v[count($v) / 2]) / 2);
    $span = fn(array $v) => $v ? sprintf('[%.2f..%.2f]', $v[0], end($v)) : '';
    $peer_of = fn($r) => $samples["peer/real/$family"][$r] ?? null;
    $floor_ord_of = fn($r) => isset($samples["ord/$family"][$r]) ? $floor + $samples["ord/$family"][$r] : null;
    foreach (['cache_memory', 'shared_memory'] as $mode) {
        $short = $m("vorlaxen/real/$family/$mode/country_short");
        $all = $m("vorlaxen/real/$family/$mode/all");
        $short_peer = $in_round("vorlaxen/real/$family/$mode/country_short", $peer_of);
        $short_floor = $in_round("vorlaxen/real/$family/$mode/country_short", $floor_ord_of);
        $all_peer = $in_round("vorlaxen/real/$family/$mode/all", $peer_of);
        printf("  %s %s, median of the rounds' ratios [range] (ratio of the medians):\n", $family, $mode);
        printf("    get_country_short %.2fx the peer %s (%.2fx); %.2fx (floor %s + ord) %s (%.2fx)\n",
            $mid($short_peer), $span($short_peer), $short / $peer, $mid($short_floor), f($floor),
            $span($short_floor), $short / ($floor + $ord));
        printf("    get_all %.2fx the peer %s (%.2fx)\n", $mid($all_peer), $span($all_peer), $all / $peer);
        target("PHP $family $mode get_country_short: at most 0.2x the peer", $mid($short_peer) <= 0.2,
            sprintf('%.2fx', $mid($short_peer)));
        target("PHP $family $mode get_country_short: at most 2x (C++ floor + PHP trivial call)",
            $mid($short_floor) <= 2, sprintf('%.2fx', $mid($short_floor)));
        target("PHP $family $mode get_all: at most 0.6x the peer", $mid($all_peer) <= 0.6,
            sprintf('%.2fx', $mid($all_peer)));
    }
}

if (is_file("$dir/instructions.json")) {
    $ir = json_decode(file_get_contents("$dir/instructions.json"), true);
    echo "\n== PHP instructions per call (callgrind; cache memory, real data; ratio to the peer's get)\n";
    foreach (['ipv4', 'ipv6'] as $family) {
        $peer = $ir["peer/$family"] ?? null;
        foreach (['ord', 'peer', 'country_short', 'all'] as $what) {
            if (!isset($ir["$what/$family"])) {
                continue;
            }
            printf("  %s %-14s %7.0f", $family, $what, $ir["$what/$family"]);
            if ($peer && ($what === 'country_short' || $what === 'all')) {
                printf("  %.2fx the peer", $ir["$what/$family"] / $peer);
            }
            echo "\n";
        }
    }
}

echo "\n== PHP memory (KiB)\n";
$peak = $php['memory']['peak_rss_kib'] ?? [];
$names = ['-1' => 'engine alone', '0' => 'file I/O', '1' => 'cache memory', '2' => 'shared memory'];
foreach ($peak as $mode => $kib) {
    printf("  peak RSS, %-14s %7d (%+d over the engine alone)\n", $names[$mode], $kib, $kib - ($peak['-1'] ?? $kib));
}
foreach ($php['memory']['second_process'] ?? [] as $db => $s) {
    printf("  second PHP process on %s (%d KiB file): after attaching Rss +%d Pss +%d private +%d;" .
        " after %d lookups Rss +%d Pss +%d private +%d\n", $db, $s['file_kib'], $s['attached']['rss'],
        $s['attached']['pss'], $s['attached']['private'], $s['lookups'], $s['after_lookups']['rss'],
        $s['after_lookups']['pss'], $s['after_lookups']['private']);
}

echo "\n== Targets\n", implode("\n", $targets), "\n";
