#!/usr/bin/python3
"""A small OAuth2 authorization server on 127.0.0.1 for the sign-in tests.

    oauth2_server.py KEYDIR

Authorization code grant with PKCE (S256 only), refresh tokens, and JWT access
tokens signed (ES256) with a key made at start; its public half is written to
KEYDIR/default/ES256/default, where Dovecot's local validation looks for it
(fs dict key shared/AZP/ALG/KID; this server names no azp and no kid).
The token's "sub" is the login_hint of the authorization request.

The consent is automatic: GET /authorize answers 302 to the redirect URI with
a code and the state. Prints "port N" when it listens. Commands on stdin, one
a line, each answered by one line on stdout:
    lifetime N      later access tokens expire N seconds after issue
    revoke          every refresh token issued so far is refused from now on
    wrong-state     the next redirect carries another state than asked
    wrong-verifier  the next code is bound to another challenge than asked
    log             a JSON list of the grants asked at /token so far
    refresh-tokens  a JSON list of the refresh tokens issued so far
    access-tokens   a JSON list of the access tokens issued so far
"""

import json
import os
import secrets
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlencode, urlsplit

from authlib.jose import jwt
from authlib.oauth2.rfc7636 import create_s256_code_challenge
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec

lock = threading.Lock()
state = {
    "lifetime": 3600,
    "codes": {},  # code -> dict(client_id, redirect_uri, challenge, login, scope)
    "refresh": {},  # refresh token -> dict(client_id, login, scope, revoked)
    "wrong_state": False,
    "wrong_verifier": False,
    "log": [],
    "access": [],
}

key = ec.generate_private_key(ec.SECP256R1())
private_pem = key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                serialization.NoEncryption())


def write_public_key(folder):
    path = os.path.join(folder, "default", "ES256")
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, "default"), "wb") as f:
        f.write(key.public_key().public_bytes(serialization.Encoding.PEM,
                                              serialization.PublicFormat.SubjectPublicKeyInfo))


def access_token(login, scope):
    now = int(time.time())
    claims = {"iss": "quillmere-test", "sub": login, "iat": now, "exp": now + state["lifetime"],
              "scope": scope}
    token = jwt.encode({"alg": "ES256", "typ": "JWT"}, claims, private_pem).decode()
    state["access"].append(token)
    return token


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def reply(self, code, body, headers=()):
        data = json.dumps(body).encode()
        self.send_response(code)
        self.send_header("Content-Type", "application/json")
        self.send_header("Cache-Control", "no-store")
        self.send_header("Content-Length", str(len(data)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        url = urlsplit(self.path)
        if url.path != "/authorize":
            return self.reply(404, {"error": "not_found"})
        q = {k: v[0] for k, v in parse_qs(url.query).items()}
        redirect = q.get("redirect_uri", "")
        if q.get("response_type") != "code" or not redirect.startswith("http://127.0.0.1:"):
            return self.reply(400, {"error": "invalid_request"})
        if q.get("code_challenge_method") != "S256" or not q.get("code_challenge"):
            return self.reply(400, {"error": "invalid_request", "error_description": "PKCE S256 required"})
        code = secrets.token_urlsafe(24)
        with lock:
            challenge = q["code_challenge"]
            if state["wrong_verifier"]:
                state["wrong_verifier"] = False
                challenge = create_s256_code_challenge(secrets.token_urlsafe(40))
            state["codes"][code] = {"client_id": q.get("client_id", ""), "redirect_uri": redirect,
                                    "challenge": challenge, "login": q.get("login_hint", ""),
                                    "scope": q.get("scope", "")}
            given_state = q.get("state", "")
            if state["wrong_state"]:
                state["wrong_state"] = False
                given_state = secrets.token_urlsafe(12)
        target = redirect + ("&" if "?" in redirect else "?") + urlencode({"code": code, "state": given_state})
        self.send_response(302)
        self.send_header("Location", target)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_POST(self):
        if urlsplit(self.path).path != "/token":
            return self.reply(404, {"error": "not_found"})
        length = int(self.headers.get("Content-Length", "0"))
        q = {k: v[0] for k, v in parse_qs(self.rfile.read(length).decode()).items()}
        grant = q.get("grant_type", "")
        with lock:
            state["log"].append(grant)
            if grant == "authorization_code":
                entry = state["codes"].pop(q.get("code", ""), None)
                if entry is None or entry["redirect_uri"] != q.get("redirect_uri") or \
                        entry["client_id"] != q.get("client_id"):
                    return self.reply(400, {"error": "invalid_grant"})
                verifier = q.get("code_verifier", "")
                if not verifier or create_s256_code_challenge(verifier) != entry["challenge"]:
                    return self.reply(400, {"error": "invalid_grant",
                                            "error_description": "PKCE verification failed"})
                refresh = secrets.token_urlsafe(32)
                state["refresh"][refresh] = {"client_id": entry["client_id"], "login": entry["login"],
                                             "scope": entry["scope"], "revoked": False}
                return self.reply(200, {"access_token": access_token(entry["login"], entry["scope"]),
                                        "token_type": "Bearer", "expires_in": state["lifetime"],
                                        "refresh_token": refresh, "scope": entry["scope"]})
            if grant == "refresh_token":
                entry = state["refresh"].get(q.get("refresh_token", ""))
                if entry is None or entry["revoked"] or entry["client_id"] != q.get("client_id"):
                    return self.reply(400, {"error": "invalid_grant",
                                            "error_description": "The refresh token was revoked."})
                return self.reply(200, {"access_token": access_token(entry["login"], entry["scope"]),
                                        "token_type": "Bearer", "expires_in": state["lifetime"],
                                        "scope": entry["scope"]})
        return self.reply(400, {"error": "unsupported_grant_type"})


def commands():
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        with lock:
            if words[0] == "lifetime" and len(words) == 2:
                state["lifetime"] = int(words[1])
                answer = "ok"
            elif words[0] == "revoke":
                for entry in state["refresh"].values():
                    entry["revoked"] = True
                answer = "ok"
            elif words[0] == "wrong-state":
                state["wrong_state"] = True
                answer = "ok"
            elif words[0] == "wrong-verifier":
                state["wrong_verifier"] = True
                answer = "ok"
            elif words[0] == "log":
                answer = json.dumps(state["log"])
            elif words[0] == "refresh-tokens":
                answer = json.dumps(list(state["refresh"]))
            elif words[0] == "access-tokens":
                answer = json.dumps(state["access"])
            else:
                answer = "unknown command"
        print(answer, flush=True)
    os._exit(0)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    write_public_key(sys.argv[1])
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print("port %d" % server.server_address[1], flush=True)
    threading.Thread(target=commands, daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
