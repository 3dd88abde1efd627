<?php
// Memory of a PHP process by lookup mode, and of a second process that
// attaches to a shared area another process holds.
//   php memory.php peak DATABASE MODE ADDRESSES      (MODE -1: no database)
//   php memory.php second DATABASE ADDRESSES          (run by "holder")
//   php memory.php holder DATABASE ADDRESSES PHP_COMMAND...
// Prints one JSON object; memory in KiB.
function rollup(): array {
    preg_match_all('/^(\w+):\s+(\d+) kB/m', file_get_contents('/proc/self/smaps_rollup'), $m);
    return array_combine($m[1], array_map('intval', $m[2]));
}
function peak(): int {
    preg_match('/VmHWM:\s+(\d+)/', file_get_contents('/proc/self/status'), $m);
    return (int)$m[1];
}
// The first n addresses of a list, without reading the rest of it.
function first_addresses(string $file, int $n): array {
    $out = [];
    $f = fopen($file, 'r');
    while (count($out) < $n && ($line = fgets($f)) !== false) {
        $out[] = rtrim($line, "\n");
    }
    fclose($f);
    return $out;
}
function lookups(array $addresses): void {
    foreach ($addresses as $a) {
        $r = vorlaxen_get_all($a);
    }
}

$role = $argv[1];
$database = $argv[2];
if ($role === 'peak') {
    $mode = (int)$argv[3];
    $addresses = first_addresses($argv[4], 10000);
    if ($mode >= 0) {
        if ($mode === VORLAXEN_SHARED_MEMORY) {
            vorlaxen_delete_shm();
        }
        if (!vorlaxen_open($database) || !vorlaxen_open_mem($mode)) {
            exit(1);
        }
        lookups($addresses);
        vorlaxen_close();
        if ($mode === VORLAXEN_SHARED_MEMORY) {
            vorlaxen_delete_shm();
        }
    }
    echo json_encode(['mode' => $mode, 'peak_rss_kib' => peak()]), "\n";
} elseif ($role === 'second') {
    $addresses = first_addresses($argv[3], 2000);
    $before = rollup();
    vorlaxen_open($database);
    if (!vorlaxen_open_mem(VORLAXEN_SHARED_MEMORY)) {
        exit(1);
    }
    $attached = rollup();
    lookups($addresses);
    $after = rollup();
    vorlaxen_close();
    $delta = fn(array $x) => ['rss' => $x['Rss'] - $before['Rss'], 'pss' => $x['Pss'] - $before['Pss'],
        'private' => $x['Private_Clean'] + $x['Private_Dirty'] - $before['Private_Clean'] - $before['Private_Dirty']];
    echo json_encode(['attached' => $delta($attached), 'after_lookups' => $delta($after),
                      'lookups' => count($addresses)]), "\n";
} elseif ($role === 'holder') {
    $addresses = first_addresses($argv[3], 2000);
    vorlaxen_delete_shm();
    if (!vorlaxen_open($database) || !vorlaxen_open_mem(VORLAXEN_SHARED_MEMORY)) {
        exit(1);
    }
    lookups($addresses);
    $command = array_merge(array_slice($argv, 4), [__FILE__, 'second', $database, $argv[3]]);
    $child = proc_open($command, [1 => ['pipe', 'w']], $pipes);
    $out = stream_get_contents($pipes[1]);
    $status = proc_close($child);
    vorlaxen_close();
    vorlaxen_delete_shm();
    echo $out;
    exit($status);
}
