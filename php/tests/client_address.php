<?php
// Vorlaxen\ClientAddress and Vorlaxen\ClientRecordMiddleware, with the
// module's Vorlaxen\Database or the plain package's (whichever the run
// loads):
//   php client_address.php FIXTURE_DIR
// The middleware runs on Debian's PSR-7 (php-psr-http-message) and
// php-nyholm-psr7's requests; PSR-15's two interfaces, which Debian does not
// package, are declared here as PSR-15 has them. Prints one line and exits
// 0 when every case passed.
declare(strict_types=1);

namespace Psr\Http\Server {
    use Psr\Http\Message\ResponseInterface;
    use Psr\Http\Message\ServerRequestInterface;

    if (!interface_exists(RequestHandlerInterface::class)) {
        interface RequestHandlerInterface
        {
            public function handle(ServerRequestInterface $request): ResponseInterface;
        }
    }
    if (!interface_exists(MiddlewareInterface::class)) {
        interface MiddlewareInterface
        {
            public function process(ServerRequestInterface $request, RequestHandlerInterface $handler): ResponseInterface;
        }
    }
}

namespace {
    use Nyholm\Psr7\Response;
    use Nyholm\Psr7\ServerRequest;
    use Psr\Http\Message\ResponseInterface;
    use Psr\Http\Message\ServerRequestInterface;
    use Psr\Http\Server\RequestHandlerInterface;
    use Vorlaxen\ClientAddress;
    use Vorlaxen\ClientRecordMiddleware;
    use Vorlaxen\Database;

    require '/usr/share/php/Psr/Http/Message/autoload.php';
    require '/usr/share/php/Nyholm/Psr7/autoload.php';

    $failures = 0;
    $cases = 0;
    function check(string $name, mixed $got, mixed $expected): void
    {
        global $failures, $cases;
        ++$cases;
        if ($got !== $expected) {
            ++$failures;
            echo "FAIL $name: got ", var_export($got, true), ", expected ", var_export($expected, true), "\n";
        }
    }

    $proxies = ['10.0.0.0/8', '192.0.2.7', '2001:db8::/32', '::1'];
    $xff = new ClientAddress($proxies);
    $fwd = new ClientAddress($proxies, ClientAddress::FORWARDED);

    // name, resolver, REMOTE_ADDR, header value (null: none), client
    $table = [
        ['no proxy in front: the header is not read', $xff, '198.51.100.9', '203.0.113.5', '198.51.100.9'],
        ['a trusted peer, one hop', $xff, '10.1.2.3', '203.0.113.5', '203.0.113.5'],
        ['right-most untrusted hop first: the client may write any left part', $xff, '10.1.2.3',
         '1.1.1.1, 203.0.113.5', '203.0.113.5'],
        ['trusted hops on the right are skipped', $xff, '10.1.2.3', '203.0.113.5, 10.9.9.9,192.0.2.7', '203.0.113.5'],
        ['a single trusted address, not its neighbour', $xff, '192.0.2.8', '203.0.113.5', '192.0.2.8'],
        ['a CIDR block of IPv6 proxies', $xff, '2001:db8::1', '2001:0db8:ffff::2, 2a00:1450::5', '2a00:1450::5'],
        ['the peer as ::ffff:a.b.c.d is its IPv4 address', $xff, '::ffff:10.0.0.1', '203.0.113.5', '203.0.113.5'],
        ['a trusted peer without the header', $xff, '10.1.2.3', null, '10.1.2.3'],
        ['an empty header', $xff, '10.1.2.3', '', '10.1.2.3'],
        ['a hop that is no address ends at the proxy that sent it', $xff, '10.1.2.3', '203.0.113.5, unknown',
         '10.1.2.3'],
        ['left of the garbage nothing counts', $xff, '10.1.2.3', 'garbage, 10.2.2.2', '10.2.2.2'],
        ['every hop trusted: the left-most', $xff, '10.1.2.3', '10.3.3.3, 10.2.2.2', '10.3.3.3'],
        ['ports and brackets are dropped', $xff, '10.1.2.3', '[2001:db8:1::5]:443, 203.0.113.5:4711', '203.0.113.5'],
        ['addresses come out in their canonical form', $xff, '10.1.2.3', '2A00:1450:0:0::05', '2a00:1450::5'],
        ['a peer that is no address', $xff, 'localhost', '203.0.113.5', null],
        ['Forwarded: for= of each element', $fwd, '10.1.2.3',
         'for=192.0.2.60;proto=http;by=203.0.113.43, for="[2001:db8:cafe::17]:4711"', '192.0.2.60'],
        ['Forwarded: quoted IPv6 with a port as the client', $fwd, '::1', 'for="[2a00:1450::5]:4711"', '2a00:1450::5'],
        ['Forwarded: an obfuscated hop stops the walk', $fwd, '10.1.2.3', 'for=203.0.113.5, for=_hidden', '10.1.2.3'],
        ['Forwarded: an element without for=', $fwd, '10.1.2.3', 'for=203.0.113.5, proto=https', '10.1.2.3'],
        ['Forwarded: case of the key, spaces', $fwd, '10.1.2.3', 'For = 203.0.113.5 ; proto=https', '203.0.113.5'],
        ['Forwarded: a comma inside quotes', $fwd, '10.1.2.3', 'for=203.0.113.5;x="a,b"', '203.0.113.5'],
        ['no trusted proxies: REMOTE_ADDR always', new ClientAddress(), '10.1.2.3', '203.0.113.5', '10.1.2.3'],
        // A client's long parameter left of the proxy's element must not make the proxy's for= unread.
        ['Forwarded: a long quoted parameter before the proxy\'s element', $fwd, '10.1.2.3',
         'x="' . str_repeat('a', 20000) . '", for=203.0.113.5', '203.0.113.5'],
        ['Forwarded: a long token before the proxy\'s element', $fwd, '10.1.2.3',
         'x=' . str_repeat('a', 20000) . ', for=203.0.113.5', '203.0.113.5'],
        // The proxies' elements are on the right; a quote the client opened on the left must not join them.
        ['Forwarded: an open quote of the client before a quoted element', $fwd, '10.1.2.3',
         'for="198.51.100.1, for="[2a00:1450::5]:4711"', '2a00:1450::5'],
        ['Forwarded: an open quote of the client before a plain element', $fwd, '10.1.2.3',
         'for="198.51.100.1, for=203.0.113.5', '203.0.113.5'],
        ['Forwarded: an escaped quote and empty elements', $fwd, '10.1.2.3',
         'for="_a\\",b", , for=203.0.113.5,', '203.0.113.5'],
        ['a trusted proxy named as ::ffff:a.b.c.d', new ClientAddress(['::ffff:10.0.0.1']), '10.0.0.1',
         '203.0.113.5', '203.0.113.5'],
        ['a trusted block in ::ffff:0:0/96', new ClientAddress(['::ffff:10.0.0.0/104']), '::ffff:10.9.9.9',
         '203.0.113.5', '203.0.113.5'],
    ];
    foreach ($table as [$name, $resolver, $remote, $header, $expected]) {
        check($name, $resolver->resolve($remote, $header), $expected);
    }
    check('fromServer reads HTTP_X_FORWARDED_FOR',
          $xff->fromServer(['REMOTE_ADDR' => '10.0.0.2', 'HTTP_X_FORWARDED_FOR' => '203.0.113.5',
                            'HTTP_FORWARDED' => 'for=198.51.100.1']), '203.0.113.5');
    check('fromServer with Forwarded reads HTTP_FORWARDED only',
          $fwd->fromServer(['REMOTE_ADDR' => '10.0.0.2', 'HTTP_X_FORWARDED_FOR' => '203.0.113.5',
                            'HTTP_FORWARDED' => 'for=198.51.100.1']), '198.51.100.1');
    check('fromServer without REMOTE_ADDR (the command line)', $xff->fromServer([]), null);
    foreach (['10.0.0.0/33', '::/129', 'example.org', '10.0.0.0/x', '', '1.2.3.4/'] as $bad) {
        try {
            new ClientAddress([$bad]);
            check("trusted proxy \"$bad\"", 'accepted', 'ValueError');
        } catch (\ValueError $e) {
            check("trusted proxy \"$bad\"", 'ValueError', 'ValueError');
        }
    }
    try {
        new ClientAddress([], 'X-Real-IP');
        check('another header', 'accepted', 'ValueError');
    } catch (\ValueError $e) {
        check('another header', 'ValueError', 'ValueError');
    }

    // The middleware: the attributes on the request the next handler gets.
    $db = new Database($argv[1] . '/main.bin');
    $handler = new class implements RequestHandlerInterface {
        public ?ServerRequestInterface $seen = null;
        public function handle(ServerRequestInterface $request): ResponseInterface
        {
            $this->seen = $request;
            return new Response(204);
        }
    };
    $middleware = new ClientRecordMiddleware($db, new ClientAddress(['10.0.0.0/8']));
    $request = (new ServerRequest('GET', '/', [], null, '1.1', ['REMOTE_ADDR' => '10.0.0.2']))
        ->withAddedHeader('X-Forwarded-For', '9.9.9.9')
        ->withAddedHeader('X-Forwarded-For', '1.2.3.4');
    check('the middleware answers with the handler\'s response', $middleware->process($request, $handler)->getStatusCode(),
          204);
    check('the client address, from the last X-Forwarded-For line', $handler->seen->getAttribute('vorlaxen.client_address'),
          '1.2.3.4');
    check('its record', $handler->seen->getAttribute('vorlaxen.record'), $db->lookup('1.2.3.4'));
    $middleware->process(new ServerRequest('GET', '/', ['X-Forwarded-For' => '1.2.3.4'], null, '1.1',
                                           ['REMOTE_ADDR' => '198.51.100.1']), $handler);
    check('an untrusted peer is the client', $handler->seen->getAttribute('vorlaxen.client_address'), '198.51.100.1');
    $middleware->process(new ServerRequest('GET', '/'), $handler);
    check('no REMOTE_ADDR: null address', $handler->seen->getAttribute('vorlaxen.client_address', 'absent'), null);
    check('no REMOTE_ADDR: null record', $handler->seen->getAttribute('vorlaxen.record', 'absent'), null);
    $v4only = new ClientRecordMiddleware(new Database($argv[1] . '/ipv4-only.bin'), new ClientAddress(), 'geo.');
    $v4only->process(new ServerRequest('GET', '/', [], null, '1.1', ['REMOTE_ADDR' => '2001:db8::1']), $handler);
    check('an IPv6 client on an IPv4 file: null record, no exception', $handler->seen->getAttribute('geo.record', 'absent'),
          null);
    check('attribute names with another prefix', $handler->seen->getAttribute('geo.client_address'), '2001:db8::1');

    $who = (new \ReflectionClass(Database::class))->isInternal() ? 'the module' : 'plain PHP';
    if ($failures > 0) {
        echo "client address: $failures of $cases cases failed with $who's Database\n";
        exit(1);
    }
    echo "client address: $cases cases passed with $who's Database\n";
}
