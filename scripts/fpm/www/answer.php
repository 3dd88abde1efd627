<?php
// One lookup per request, as a site's page does it, through the functions
// (open the database, choose the lookup mode, look up, close) or through the
// database object (new Vorlaxen\Database, lookup, the object let go at the
// end of the request). Answers JSON:
//   answer.php?mode=MODE&ip=ADDRESS[&also=ADDRESS][&api=functions|object][&hold_open=MS][&hold=MS]
// MODE is file, cache or shared, or object-file, object-cache, object-shared
// for the object (as api=object). also is a second address looked up from
// the same database in the same request. hold_open keeps the request waiting
// between opening the file and choosing the mode (the functions only), hold
// between loading and the lookup, so that a test can catch a worker at
// either point.
const MODES = ['file' => VORLAXEN_FILE_IO, 'cache' => VORLAXEN_CACHE_MEMORY,
               'shared' => VORLAXEN_SHARED_MEMORY];
const OBJECT_MODES = ['file' => Vorlaxen\Database::FILE_IO, 'cache' => Vorlaxen\Database::CACHE_MEMORY,
                      'shared' => Vorlaxen\Database::SHARED_MEMORY];

function reply(int $status, array $body): void
{
    $text = json_encode($body, JSON_UNESCAPED_SLASHES | JSON_INVALID_UTF8_SUBSTITUTE);
    http_response_code($status);
    header('Content-Type: application/json');
    header('Content-Length: ' . strlen($text));
    echo $text;
}

function hold(string $name): void
{
    $ms = (int)($_GET[$name] ?? 0);
    if ($ms > 0) {
        usleep(min($ms, 10000) * 1000);
    }
}

$mode = $_GET['mode'] ?? '';
$api = $_GET['api'] ?? 'functions';
$ip = $_GET['ip'] ?? '';
$also = $_GET['also'] ?? null;
if (is_string($mode) && str_starts_with($mode, 'object-')) {
    $mode = substr($mode, strlen('object-'));
    $api = 'object';
}
if (!is_string($mode) || !isset(MODES[$mode]) || !in_array($api, ['functions', 'object'], true) ||
    !is_string($ip) || !($also === null || is_string($also))) {
    reply(400, ['error' => 'usage: answer.php?mode=file|cache|shared|object-file|object-cache|object-shared&ip=ADDRESS' .
                           '[&also=ADDRESS][&api=functions|object]']);
    return;
}
$path = (string)getenv('VORLAXEN_DATABASE');

if ($api === 'object') {
    try {
        // The constructor throws when the mode cannot be had: an object
        // that exists reads in the mode it was given.
        $db = new Vorlaxen\Database($path, OBJECT_MODES[$mode]);
        hold('hold');
        $fields = $db->lookup($ip);
        $also_fields = $also === null ? null : $db->lookup($also);
    } catch (InvalidArgumentException $e) {
        reply(400, ['error' => $e->getMessage()]);
        return;
    } catch (Vorlaxen\Exception $e) {
        reply(500, ['error' => get_class($e) . ': ' . $e->getMessage()]);
        return;
    }
    $reply = ['pid' => getmypid(), 'api' => $api, 'mode' => $mode, 'loaded' => true, 'fields' => $fields];
    if ($also !== null) {
        $reply['also'] = $also_fields;
    }
    // $db goes with the request.
    reply(200, $reply);
    return;
}

if (!vorlaxen_open($path)) {
    reply(500, ['error' => 'the database did not open: ' . vorlaxen_last_error()]);
    return;
}
hold('hold_open');
// false when the mode could not be loaded: the lookups then read the file.
$loaded = vorlaxen_open_mem(MODES[$mode]);
hold('hold');
$fields = vorlaxen_get_all($ip);
$also_fields = $also === null ? null : vorlaxen_get_all($also);
vorlaxen_close();
$reply = ['pid' => getmypid(), 'api' => $api, 'mode' => $mode, 'loaded' => $loaded, 'fields' => $fields];
if ($also !== null) {
    $reply['also'] = $also_fields;
}
reply(200, $reply);
