<?php
// The peer's reader per request, as the same site would use it: open the
// MMDB file, look up one address, close. Answers JSON like answer.php.
//   peer.php?ip=ADDRESS
$ip = $_GET['ip'] ?? '';
$reader = new MaxMind\Db\Reader((string)getenv('VORLAXEN_MMDB'));
try {
    $record = $reader->get(is_string($ip) ? $ip : '');
} catch (InvalidArgumentException $e) {
    $record = null;
}
$reader->close();
$text = json_encode(['pid' => getmypid(), 'record' => $record], JSON_UNESCAPED_SLASHES | JSON_INVALID_UTF8_SUBSTITUTE);
header('Content-Type: application/json');
header('Content-Length: ' . strlen($text));
echo $text;
