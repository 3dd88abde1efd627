<?php
// Requests as a PHP site makes them: each opens the database, chooses the
// lookup mode and looks up one address; all in one process, one after another.
//   php per_request.php vorlaxen DATABASE MODE ADDRESSES REQUESTS
//   php per_request.php peer MMDB - ADDRESSES REQUESTS
// Prints one JSON object: nanoseconds of the first request, nanoseconds per
// request after it, the number of requests, peak RSS in KiB.
[, $what, $database, $mode, $addresses_file, $requests] = $argv;
$mode = (int)$mode;
$requests = max(2, (int)$requests);
$addresses = file($addresses_file, FILE_IGNORE_NEW_LINES);
if ($addresses === false || count($addresses) === 0) {
    fwrite(STDERR, "no addresses in $addresses_file\n");
    exit(1);
}
$n = count($addresses);
if ($what === 'vorlaxen' && $mode === VORLAXEN_SHARED_MEMORY) {
    vorlaxen_delete_shm();  // the area must hold this database
}

$first = 0;
$start = 0;
$found = 0;
for ($i = 0; $i < $requests; ++$i) {
    if ($i === 1) {
        $start = hrtime(true);
    }
    $t = hrtime(true);
    $ip = $addresses[$i % $n];
    if ($what === 'vorlaxen') {
        vorlaxen_open($database);
        vorlaxen_open_mem($mode);
        $r = vorlaxen_get_country_short($ip);
        $found += is_string($r) && $r !== '' ? 1 : 0;
    } else {
        $reader = new MaxMind\Db\Reader($database);
        $r = $reader->get($ip);
        $reader->close();
        $found += $r !== null ? 1 : 0;
    }
    if ($i === 0) {
        $first = hrtime(true) - $t;
    }
}
$rest = (hrtime(true) - $start) / ($requests - 1);

if ($what === 'vorlaxen') {
    vorlaxen_close();
    if ($mode === VORLAXEN_SHARED_MEMORY) {
        vorlaxen_delete_shm();
    }
}
if ($found === 0) {
    fwrite(STDERR, "no lookup found anything\n");
    exit(1);
}
preg_match('/VmHWM:\s+(\d+)/', file_get_contents('/proc/self/status'), $m);
echo json_encode(['first_ns' => $first, 'ns' => $rest, 'requests' => $requests,
                  'peak_rss_kib' => (int)$m[1]]), "\n";
