<?php
// One measurement in a process of its own: a loop over the address list
// calling one function per address.
//   php lookup.php WHAT ADDRESSES [DATABASE [MODE [CALLS]]]
// WHAT: country_short | all (vorlaxen, DATABASE in lookup MODE 0, 1 or 2),
//       lookup (Vorlaxen\Database::lookup, DATABASE in MODE),
//       peer (MaxMind\Db\Reader::get on the MMDB file DATABASE),
//       ord (PHP's own cost of a loop calling a trivial internal function),
//       strrev (an empty internal call that takes the address and makes a
//       string, the baseline of the isolated loops);
//       is_proxy | proxy_type (vorlaxen_is_proxy, vorlaxen_get_proxy_type);
//       isolated:country_short | isolated:all | isolated:lookup |
//       isolated:is_proxy | isolated:proxy_type |
//       isolated:strrev: the same, each address picked through the previous
//       answer, so that a lookup starts only once the previous one has its
//       answer.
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

$vorlaxen = in_array($what, ['country_short', 'all', 'is_proxy', 'proxy_type', 'isolated:country_short',
                             'isolated:all', 'isolated:is_proxy', 'isolated:proxy_type'], true);
if ($vorlaxen) {
    if ($mode === VORLAXEN_SHARED_MEMORY) {
        vorlaxen_delete_shm();  // the area must hold this database
    }
    if (!vorlaxen_open($database) || !vorlaxen_open_mem($mode)) {
        fwrite(STDERR, "cannot open $database in mode $mode\n");
        exit(1);
    }
}

$zero = (int)(getenv('VORLAXEN_BENCH_ZERO') ?: 0);
$r = null;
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
    case 'is_proxy':
        foreach ($addresses as $a) {
            $r = vorlaxen_is_proxy($a);
        }
        break;
    case 'proxy_type':
        foreach ($addresses as $a) {
            $r = vorlaxen_get_proxy_type($a);
        }
        break;
    case 'isolated:is_proxy':
        for ($i = 0, $n = count($addresses); $i < $n; ++$i) {
            $r = vorlaxen_is_proxy($addresses[$i + ((int)$r & $zero)]);
        }
        break;
    case 'isolated:proxy_type':
        for ($i = 0, $n = count($addresses); $i < $n; ++$i) {
            $r = vorlaxen_get_proxy_type($addresses[$i + (strlen($r ?? '') & $zero)]);
        }
        break;
    case 'strrev':
        foreach ($addresses as $a) {
            $r = strrev($a);
        }
        break;
    case 'lookup':
        $db = new Vorlaxen\Database($database, $mode);
        $start = hrtime(true);
        foreach ($addresses as $a) {
            $r = $db->lookup($a);
        }
        break;
    // The isolated loops: $zero is 0, but not to the engine, and the next
    // index goes through the length of the previous answer's text.
    case 'isolated:country_short':
        for ($i = 0, $n = count($addresses); $i < $n; ++$i) {
            $r = vorlaxen_get_country_short($addresses[$i + (strlen($r ?? '') & $zero)]);
        }
        break;
    case 'isolated:all':
        for ($i = 0, $n = count($addresses); $i < $n; ++$i) {
            $r = vorlaxen_get_all($addresses[$i + (strlen($r['country_short'] ?? '') & $zero)]);
        }
        break;
    case 'isolated:lookup':
        $db = new Vorlaxen\Database($database, $mode);
        $start = hrtime(true);
        for ($i = 0, $n = count($addresses); $i < $n; ++$i) {
            $r = $db->lookup($addresses[$i + (strlen($r['country_short'] ?? '') & $zero)]);
        }
        break;
    case 'isolated:strrev':
        for ($i = 0, $n = count($addresses); $i < $n; ++$i) {
            $r = strrev($addresses[$i + (strlen($r ?? '') & $zero)]);
        }
        break;
    default:
        fwrite(STDERR, "unknown measurement $what\n");
        exit(2);
}
$elapsed = hrtime(true) - $start;

if ($vorlaxen) {
    vorlaxen_close();
    if ($mode === VORLAXEN_SHARED_MEMORY) {
        vorlaxen_delete_shm();
    }
}
preg_match('/VmHWM:\s+(\d+)/', file_get_contents('/proc/self/status'), $m);
echo json_encode(['ns' => $elapsed / count($addresses), 'calls' => count($addresses),
                  'peak_rss_kib' => (int)$m[1]]), "\n";
