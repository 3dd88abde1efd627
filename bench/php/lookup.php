<?php
// One measurement in a process of its own: a loop over the address list
// calling one function per address.
//   php lookup.php WHAT ADDRESSES [DATABASE [MODE [CALLS]]]
// WHAT: country_short | all (vorlaxen, DATABASE in lookup MODE 0, 1 or 2),
//       peer (MaxMind\Db\Reader::get on the MMDB file DATABASE),
//       ord (PHP's own cost of a loop calling a trivial internal function).
// CALLS: only the first CALLS addresses of the list (an empty DATABASE where
// none is needed).
// Prints one JSON object: nanoseconds per call, calls, peak RSS in KiB.
[, $what, $addresses_file] = $argv;
$database = $argv[3] ?? null;
$mode = (int)($argv[4] ?? 0);
$addresses = file($addresses_file, FILE_IGNORE_NEW_LINES);
if (isset($argv[5]) && $addresses !== false) {
    $addresses = array_slice($addresses, 0, (int)$argv[5]);
}
if ($addresses === false || count($addresses) === 0) {
    fwrite(STDERR, "no addresses in $addresses_file\n");
    exit(1);
}

if ($what === 'country_short' || $what === 'all') {
    if ($mode === VORLAXEN_SHARED_MEMORY) {
        vorlaxen_delete_shm();  // the area must hold this database
    }
    if (!vorlaxen_open($database) || !vorlaxen_open_mem($mode)) {
        fwrite(STDERR, "cannot open $database in mode $mode\n");
        exit(1);
    }
}

$start = hrtime(true);
switch ($what) {
    case 'country_short':
        foreach ($addresses as $a) {
            $r = vorlaxen_get_country_short($a);
        }
        break;
    case 'all':
        foreach ($addresses as $a) {
            $r = vorlaxen_get_all($a);
        }
        break;
    case 'peer':
        $reader = new MaxMind\Db\Reader($database);
        $start = hrtime(true);
        foreach ($addresses as $a) {
            $r = $reader->get($a);
        }
        break;
    case 'ord':
        foreach ($addresses as $a) {
            $r = ord($a);
        }
        break;
    default:
        fwrite(STDERR, "unknown measurement $what\n");
        exit(2);
}
$elapsed = hrtime(true) - $start;

if ($what === 'country_short' || $what === 'all') {
    vorlaxen_close();
    if ($mode === VORLAXEN_SHARED_MEMORY) {
        vorlaxen_delete_shm();
    }
}
preg_match('/VmHWM:\s+(\d+)/', file_get_contents('/proc/self/status'), $m);
echo json_encode(['ns' => $elapsed / count($addresses), 'calls' => count($addresses),
                  'peak_rss_kib' => (int)$m[1]]), "\n";
