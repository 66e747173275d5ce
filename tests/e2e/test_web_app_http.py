"""The configuration app as HTTP serves it: types, validators, gzip and the
Host rule, from the real server."""

import gzip
import http.client
import re

import pytest

from server import start_server  # noqa: F401  (fixture)


def get(server, path, method="GET", **headers):
    connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
    headers.setdefault("Host", f"127.0.0.1:{server.port}")
    connection.request(method, path, headers={k.replace("_", "-"): v for k, v in headers.items()})
    response = connection.getresponse()
    body = response.read()
    connection.close()
    return response, body


@pytest.fixture
def server(start_server):
    return start_server()


@pytest.mark.parametrize("path, content_type", [
    ("/app/", "text/html; charset=utf-8"),
    ("/app/index.html", "text/html; charset=utf-8"),
    ("/app/app.js", "text/javascript; charset=utf-8"),
    ("/app/app.css", "text/css; charset=utf-8"),
    ("/app/favicon.svg", "image/svg+xml"),
])
def test_each_file_has_its_type_and_a_strong_validator(server, path, content_type):
    response, body = get(server, path)
    assert response.status == 200
    assert response.getheader("Content-Type") == content_type
    assert int(response.getheader("Content-Length")) == len(body) > 0
    assert re.fullmatch(r'"[0-9a-f]{24}"', response.getheader("ETag"))
    assert response.getheader("Content-Encoding") is None


def test_the_index_page_loads_the_bundle_from_the_same_origin(server):
    _, body = get(server, "/app/")
    page = body.decode("utf-8")
    assert 'src="app.js"' in page and 'href="app.css"' in page
    assert "http" not in page  # nothing from outside


def test_a_matching_validator_gets_304_without_a_body(server):
    response, _ = get(server, "/app/app.js")
    etag = response.getheader("ETag")
    for header in (etag, f'W/{etag}', f'"other", {etag}'):
        again, body = get(server, "/app/app.js", If_None_Match=header)
        assert again.status == 304 and body == b""
        assert again.getheader("ETag") == etag
    other, _ = get(server, "/app/app.js", If_None_Match='"other"')
    assert other.status == 200


def test_gzip_when_accepted_with_its_own_validator(server):
    plain, plain_body = get(server, "/app/app.js")
    packed, packed_body = get(server, "/app/app.js", Accept_Encoding="gzip, deflate")
    assert packed.status == 200
    assert packed.getheader("Content-Encoding") == "gzip"
    assert packed.getheader("Vary") == "Accept-Encoding"
    assert gzip.decompress(packed_body) == plain_body
    assert len(packed_body) < len(plain_body)
    assert packed.getheader("ETag") != plain.getheader("ETag")
    refused, body = get(server, "/app/app.js", Accept_Encoding="gzip;q=0")
    assert refused.getheader("Content-Encoding") is None and body == plain_body
    # A validator of one form does not stand for the other.
    cross, _ = get(server, "/app/app.js", If_None_Match=plain.getheader("ETag"), Accept_Encoding="gzip")
    assert cross.status == 200


def test_head_redirect_and_unknown_files(server):
    head, body = get(server, "/app/app.css", method="HEAD")
    assert head.status == 200 and body == b"" and int(head.getheader("Content-Length")) > 0
    redirect, _ = get(server, "/app")
    assert redirect.status == 301 and redirect.getheader("Location") == "/app/"
    for path in ("/app/missing.js", "/app/index.htm", "/app/app.js.map"):
        assert get(server, path)[0].status == 404, path
    # The status page stays where it was.
    status, body = get(server, "/")
    assert status.status == 200 and b"Zelvar Hub Service" in body


def test_a_foreign_host_is_refused(server):
    response, _ = get(server, "/app/", Host="attacker.example")
    assert response.status == 403
