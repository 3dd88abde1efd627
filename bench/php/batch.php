<?php
// The batch calls against the single calls, per address, in one process:
// vorlaxen_get_all_many beside vorlaxen_get_all, Database::lookupMany beside
// Database::lookup, and the one-field batches (vorlaxen_get_many and
// lookupMany with a field, both for country_short) beside
// vorlaxen_get_country_short, each call of the batches given BATCH addresses
// of the list. Alternated over ROUNDS; the median.
//   php batch.php DATABASE MODE ADDRESSES [CALLS [BATCH [ROUNDS]]]
[, $database, $mode, $addresses_file] = $argv;
$mode = (int)$mode;
$calls = (int)($argv[4] ?? 200000);
$batch = (int)($argv[5] ?? 1000);
$rounds = (int)($argv[6] ?? 3);
$addresses = array_slice(file($addresses_file, FILE_IGNORE_NEW_LINES) ?: [], 0, $calls);
if (count($addresses) === 0) {
    fwrite(STDERR, "no addresses in $addresses_file\n");
    exit(1);
}
if ($mode === VORLAXEN_SHARED_MEMORY) vorlaxen_delete_shm();
if (!vorlaxen_open($database) || !vorlaxen_open_mem($mode)) {
    fwrite(STDERR, "cannot open $database in mode $mode\n");
    exit(1);
}
$db = new Vorlaxen\Database($database, $mode);
$chunks = array_chunk($addresses, $batch);

$cases = [
    'vorlaxen_get_country_short' => function () use ($addresses) {
        foreach ($addresses as $a) $r = vorlaxen_get_country_short($a);
    },
    'vorlaxen_get_many' => function () use ($chunks) {
        foreach ($chunks as $c) $r = vorlaxen_get_many($c, 'country_short');
    },
    'Database::lookupMany field' => function () use ($chunks, $db) {
        foreach ($chunks as $c) $r = $db->lookupMany($c, 'country_short');
    },
    'vorlaxen_get_all' => function () use ($addresses) {
        foreach ($addresses as $a) $r = vorlaxen_get_all($a);
    },
    'vorlaxen_get_all_many' => function () use ($chunks) {
        foreach ($chunks as $c) $r = vorlaxen_get_all_many($c);
    },
    'Database::lookup' => function () use ($addresses, $db) {
        foreach ($addresses as $a) $r = $db->lookup($a);
    },
    'Database::lookupMany' => function () use ($chunks, $db) {
        foreach ($chunks as $c) $r = $db->lookupMany($c);
    },
];
$times = [];
for ($round = 0; $round < $rounds; ++$round) {
    foreach ($cases as $name => $run) {
        $start = hrtime(true);
        $run();
        $times[$name][] = (hrtime(true) - $start) / count($addresses);
    }
}
$median = [];
foreach ($times as $name => $t) {
    sort($t);
    $median[$name] = $t[intdiv(count($t), 2)];
}
printf("%-28s %10s %8s\n", "ns per address (median of $rounds)", 'ns', 'ratio');
foreach ($median as $name => $ns) {
    $against = match ($name) {
        'vorlaxen_get_many', 'Database::lookupMany field' => $median['vorlaxen_get_country_short'],
        'vorlaxen_get_all_many' => $median['vorlaxen_get_all'],
        'Database::lookupMany' => $median['Database::lookup'],
        default => null,
    };
    printf("%-28s %10.1f %8s\n", $name, $ns, $against === null ? '' : sprintf('%.2fx', $ns / $against));
}
