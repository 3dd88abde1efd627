<?php

declare(strict_types=1);

namespace Vorlaxen;

use Psr\Http\Message\ResponseInterface;
use Psr\Http\Message\ServerRequestInterface;
use Psr\Http\Server\MiddlewareInterface;
use Psr\Http\Server\RequestHandlerInterface;

/**
 * PSR-15 middleware: finds the client's address (ClientAddress, from the
 * request's REMOTE_ADDR server parameter and its forwarding header) and puts
 * it and the database's record for it on the request's attributes:
 *
 *   "vorlaxen.client_address"  the address, or null when the peer's is none
 *   "vorlaxen.record"          Database::lookup()'s record, or null (no
 *                              address, no range holds it, or an IPv6
 *                              address on a file without IPv6 ranges)
 *
 * (other names with $attributePrefix). The database is the module's
 * Vorlaxen\Database or the plain package's; the middleware never fails a
 * request for the lookup's sake.
 */
final class ClientRecordMiddleware implements MiddlewareInterface
{
    public function __construct(
        private Database $database,
        private ClientAddress $clientAddress = new ClientAddress(),
        private string $attributePrefix = 'vorlaxen.',
    ) {
    }

    public function process(ServerRequestInterface $request, RequestHandlerInterface $handler): ResponseInterface
    {
        $server = $request->getServerParams();
        $remote = $server['REMOTE_ADDR'] ?? null;
        $header = $request->hasHeader($this->clientAddress->header())
            ? $request->getHeaderLine($this->clientAddress->header())
            : null;
        $address = is_string($remote) ? $this->clientAddress->resolve($remote, $header) : null;
        $record = null;
        if ($address !== null) {
            try {
                $record = $this->database->lookup($address);
            } catch (\InvalidArgumentException) {
                $record = null;
            }
        }
        return $handler->handle($request
            ->withAttribute($this->attributePrefix . 'client_address', $address)
            ->withAttribute($this->attributePrefix . 'record', $record));
    }
}
