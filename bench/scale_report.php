<?php
// Prints the figures of scripts/bench.sh --scale with their ratios, from the
// files it collects in one folder: sizes.txt, build-time.txt (/usr/bin/time
// -v), check-time.txt, library.json (Google Benchmark), reads.txt, php.txt.
//   php scale_report.php DIR
$dir = $argv[1];
[$csv4, $csv6, $out] = array_map('intval', file("$dir/sizes.txt", FILE_IGNORE_NEW_LINES));
$time = file_get_contents("$dir/build-time.txt");
preg_match('/Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (?:(\d+):)?(\d+):([\d.]+)/', $time, $m);
$wall = (int)$m[1] * 3600 + (int)$m[2] * 60 + (float)$m[3];
preg_match('/Maximum resident set size \(kbytes\): (\d+)/', $time, $m);
$rss = (int)$m[1] * 1024;
$csv = $csv4 + $csv6;
$mb = 1e6;
echo "== vorlaxen-build --type 10\n";
printf("  CSV %.0f MB, output %.0f MB\n", $csv / $mb, $out / $mb);
printf("  %.1f s wall, %.0f MB of CSV per second (target at least 100)\n", $wall, $csv / $mb / $wall);
printf("  peak resident %.0f MB, %.2fx the output (target at most 1.5x)\n", $rss / $mb, $rss / $out);
printf("== vorlaxen-check: %.2f s\n", (float)trim(file_get_contents("$dir/check-time.txt")));

$lib = json_decode(file_get_contents("$dir/library.json"), true);
$ns = [];
foreach ($lib['benchmarks'] as $b) {
    if (isset($b['aggregate_name']) && $b['aggregate_name'] !== 'median') {
        continue;
    }
    $name = preg_replace('#/iterations:\d+#', '', $b['run_name']);
    $unit = ['ns' => 1, 'us' => 1e3, 'ms' => 1e6, 's' => 1e9][$b['time_unit']];
    $ns[$name] = $b['real_time'] * $unit;
}
echo "== Library lookups at scale (ns, median; ratio to the floor: country_short to floor, all to floor_all)\n";
foreach (['ipv4', 'ipv6'] as $family) {
    $floor = ['country_short' => $ns["floor/scale/$family"], 'all' => $ns["floor_all/scale/$family"]];
    printf("%s: floor %.0f ns, floor of all fields %.0f ns\n", $family, $floor['country_short'], $floor['all']);
    foreach (['file_io', 'cache_memory', 'shared_memory'] as $mode) {
        foreach (['country_short', 'all'] as $what) {
            $t = $ns["lookup/scale/$family/$mode/$what"] ?? null;
            if ($t === null) {
                continue;
            }
            printf("  %-14s %-13s %8.0f ns %6.2fx", $mode, $what, $t, $t / $floor[$what]);
            if (isset($ns["answer/scale/$family/$mode/$what"])) {
                $a = $ns["answer/scale/$family/$mode/$what"];
                printf("   in place %6.0f ns %6.2fx", $a, $a / $floor[$what]);
            }
            echo "\n";
        }
    }
}
$once = $ns['read_file_once/scale'];
printf("== Loading at scale (target at most 1.5x reading the file once, %.0f ms)\n", $once / 1e6);
foreach (['load_cache_memory', 'fill_shared_memory'] as $what) {
    printf("  %-20s %8.0f ms %6.2fx\n", $what, $ns["$what/scale"] / 1e6, $ns["$what/scale"] / $once);
}
echo "== File I/O mode: read calls and bytes per lookup (target at most 3 calls for one field)\n";
foreach (file("$dir/reads.txt", FILE_IGNORE_NEW_LINES) as $line) {
    [, , $family, $what, $calls, $bytes] = explode(' ', $line);
    printf("  %s %-13s %6.2f calls %8.0f bytes\n", $family, $what, $calls, $bytes);
}
echo "== PHP, random IPv4 (ns per call; ratio to the library's in-place answer or, in file I/O, its record)\n";
$names = ['file_io', 'cache_memory', 'shared_memory'];
foreach (file("$dir/php.txt", FILE_IGNORE_NEW_LINES) as $line) {
    [$mode, $what, $json] = explode(' ', $line, 3);
    $r = json_decode($json, true);
    $mode_name = $names[(int)$mode];
    $lib_ns = $ns["answer/scale/ipv4/$mode_name/$what"] ?? $ns["lookup/scale/ipv4/$mode_name/$what"];
    $floor = $what === 'all' ? $ns['floor_all/scale/ipv4'] : $ns['floor/scale/ipv4'];
    printf("  %-14s %-13s %8.0f ns  %5.2fx the library  %6.2fx the floor\n", $mode_name,
           $what === 'all' ? 'get_all' : 'get_country_short', $r['ns'], $r['ns'] / $lib_ns, $r['ns'] / $floor);
}
