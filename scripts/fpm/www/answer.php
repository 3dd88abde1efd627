<?php
// One lookup per request, as a site's page does it: open the database, choose
// the lookup mode, look up, close. Answers JSON:
//   answer.php?mode=file|cache|shared&ip=ADDRESS[&hold_open=MS][&hold=MS]
// hold_open keeps the request waiting between opening the file and choosing
// the mode, hold between loading and the lookup, so that a test can catch a
// worker at either point.
const MODES = ['file' => VORLAXEN_FILE_IO, 'cache' => VORLAXEN_CACHE_MEMORY,
               'shared' => VORLAXEN_SHARED_MEMORY];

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
$ip = $_GET['ip'] ?? '';
if (!is_string($mode) || !isset(MODES[$mode]) || !is_string($ip)) {
    reply(400, ['error' => 'usage: answer.php?mode=file|cache|shared&ip=ADDRESS']);
    return;
}
if (!vorlaxen_open((string)getenv('VORLAXEN_DATABASE'))) {
    reply(500, ['error' => 'the database did not open']);
    return;
}
hold('hold_open');
// false when the mode could not be loaded: the lookups then read the file.
$loaded = vorlaxen_open_mem(MODES[$mode]);
hold('hold');
$fields = vorlaxen_get_all($ip);
vorlaxen_close();
reply(200, ['pid' => getmypid(), 'mode' => $mode, 'loaded' => $loaded, 'fields' => $fields]);
