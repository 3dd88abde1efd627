<?php
// The same reply without a lookup: what the server costs by itself.
$text = json_encode(['pid' => getmypid(), 'ip' => $_GET['ip'] ?? '']);
header('Content-Type: application/json');
header('Content-Length: ' . strlen($text));
echo $text;
