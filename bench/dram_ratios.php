<?php
// Prints each benchmark of a library-bench JSON output (mean or single run)
// as nanoseconds and as a ratio to one dependent DRAM load (dram/chain) of
// the same run: php dram_ratios.php library.json [NAME_FILTER]
$json = json_decode(file_get_contents($argv[1]), true);
$filter = $argv[2] ?? '';
$ns = [];
foreach ($json['benchmarks'] as $b) {
    if (($b['run_type'] ?? '') === 'aggregate' && ($b['aggregate_name'] ?? '') !== 'mean') continue;
    $name = preg_replace('/(_mean)$/', '', $b['name']);
    $t = $b['real_time'];
    $unit = $b['time_unit'] ?? 'ns';
    $t *= ['ns' => 1, 'us' => 1e3, 'ms' => 1e6, 's' => 1e9][$unit];
    $ns[preg_replace('#/iterations:\d+#', '', $name)] = $t;
}
$unit = $ns['dram/chain'] ?? null;
if ($unit === null) { fwrite(STDERR, "no dram/chain in this run\n"); exit(1); }
printf("%-58s %12s %8s\n", 'benchmark', 'ns', 'x DRAM');
foreach ($ns as $name => $t) {
    if ($filter !== '' && !preg_match("#$filter#", $name)) continue;
    printf("%-58s %12.1f %8.2f\n", $name, $t, $t / $unit);
}
