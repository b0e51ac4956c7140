#!/usr/bin/env bash
# make-test-ca.sh DIR: a throw-away certificate authority and one server
# certificate for the test hosts; DIR/bundle.crt is the system bundle plus it.
set -euo pipefail
dir=$1
cd "$dir"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=quelm test CA" \
  -keyout ca.key -out ca.crt >/dev/null 2>&1
openssl req -newkey rsa:2048 -nodes -subj "/CN=quelm.localhost" \
  -keyout server.key -out server.csr >/dev/null 2>&1
cat > server.ext <<'EXT'
subjectAltName=DNS:quelm.localhost,DNS:*.quelm.localhost,DNS:evilquelm.localhost,DNS:other.localhost,DNS:localhost,IP:127.0.0.1
basicConstraints=CA:FALSE
keyUsage=digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
EXT
openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 \
  -extfile server.ext -out server.crt >/dev/null 2>&1
cat /etc/ssl/certs/ca-certificates.crt ca.crt > bundle.crt
rm -f ca.key server.csr ca.srl
