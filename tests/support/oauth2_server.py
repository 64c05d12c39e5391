#!/usr/bin/python3
"""A small OAuth2 authorization server on 127.0.0.1 for the sign-in tests.

    oauth2_server.py KEYDIR

Authorization code grant with PKCE (S256 only), refresh tokens, and JWT access
tokens signed (ES256) with a key made at start; its public half is written to
KEYDIR/default/ES256/default, where Dovecot's local validation looks for it
(fs dict key shared/AZP/ALG/KID; this server names no azp and no kid).
The token's "sub" is the login_hint of the authorization request.

The consent is automatic: GET /authorize answers 302 to the redirect URI with
a code and the state.

Beside it, stand-ins that behave as the providers document:
  Google: /o/oauth2/v2/auth and /google/token. A "Desktop app" client
    (GOOGLE_CLIENT, GOOGLE_SECRET): the redirect must be http://127.0.0.1:PORT/,
    access_type=offline is needed for a refresh token, and every token request
    without client_secret gets 400 invalid_request "client_secret is missing.".
  Microsoft: /TENANT/oauth2/v2.0/authorize and .../token, TENANT one of common,
    consumers, organizations or MS_TENANT_ID. The app (MS_CLIENT) registers
    http://localhost (any port): another redirect gets an error page with
    AADSTS50011 and no redirect. Its audience ("any", "consumers" or "single")
    decides which tenants it may be used at (AADSTS9002331, AADSTS50194).
  POP3 on two more ports, taking the tokens this server issued: one with
    Microsoft's CAPA (SASL PLAIN XOAUTH2; the one-line AUTH XOAUTH2 refused
    with "-ERR Protocol error"; every password refused), one with Gmail's
    (SASL PLAIN XOAUTH2 OAUTHBEARER; a bad token gets a failure challenge).
  Hostile token endpoints: /hostile/endless (an answer without end),
    /hostile/huge (Content-Length of 1 GiB), /hostile/trickle (a byte every
    TRICKLE seconds).

Prints "port N microsoft-pop M gmail-pop G" when it listens. Commands on stdin, one
a line, each answered by one line on stdout:
    lifetime N      later access tokens expire N seconds after issue
    revoke          every refresh token issued so far is refused from now on
    wrong-state     the next redirect carries another state than asked
    wrong-verifier  the next code is bound to another challenge than asked
    log             a JSON list of the grants asked at /token so far
    refresh-tokens  a JSON list of the refresh tokens issued so far
    access-tokens   a JSON list of the access tokens issued so far
    ms-audience A   the Microsoft app's audience: any, consumers or single
    ms-interaction  the next Microsoft refresh is answered interaction_required
    pop-off         the POP stand-ins refuse every token ("Authentication failure")
    pop-on          they take good tokens again
    pop-log         a JSON list of the POP stand-ins' AUTH mechanisms and results
    trickle S       /hostile/trickle sends a byte every S seconds
    authorize-log   a JSON list of the authorization requests' query strings
"""

import base64
import json
import os
import re
import secrets
import socketserver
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
    "expiry": {},  # access token -> (login, exp)
    "ms_audience": "any",
    "ms_interaction": False,
    "pop_off": False,
    "pop_log": [],
    "trickle": 0.2,
    "authorize_log": [],
}

GOOGLE_CLIENT = "1234-quillmere.apps.googleusercontent.com"
GOOGLE_SECRET = "GOCSPX-test-secret"
MS_CLIENT = "9e5f94bc-e8a4-4e73-b8be-63364c29d753"
MS_TENANT_ID = "72f988bf-86f1-41af-91ab-2d7cd011db47"
MS_TENANTS = ("common", "consumers", "organizations", MS_TENANT_ID)
MS_PATH = re.compile(r"^/([^/]+)/oauth2/v2\.0/(authorize|token)$")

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
    state["expiry"][token] = (login, claims["exp"])
    return token


def ms_error(tenant, redirect):
    """The AADSTS error of an authorization request at tenant, or None."""
    if tenant not in MS_TENANTS:
        return ("invalid_request", "AADSTS90002: Tenant '%s' not found." % tenant)
    audience = state["ms_audience"]
    if audience == "consumers" and tenant != "consumers":
        return ("invalid_request", "AADSTS9002331: Application '%s'(Quillmere test) is configured for use "
                "by Microsoft Account users only. Please use the /consumers endpoint to serve this request."
                % MS_CLIENT)
    if audience == "single" and tenant != MS_TENANT_ID:
        return ("invalid_request", "AADSTS50194: Application '%s'(Quillmere test) is not configured as a "
                "multi-tenant application. Usage of the /common endpoint is not supported for such "
                "applications created after '10/15/2018'. Use a tenant-specific endpoint or configure the "
                "application to be multi-tenant." % MS_CLIENT)
    return None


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

    def page(self, code, text):
        data = ("<html><body><p>%s</p></body></html>" % text).encode()
        self.send_response(code)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def redirect_error(self, redirect, error, description, given_state):
        target = redirect + "?" + urlencode({"error": error, "error_description": description,
                                             "state": given_state})
        self.send_response(302)
        self.send_header("Location", target)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_GET(self):
        url = urlsplit(self.path)
        q = {k: v[0] for k, v in parse_qs(url.query).items()}
        with lock:
            state["authorize_log"].append(url.query)
        redirect = q.get("redirect_uri", "")
        ms = MS_PATH.match(url.path)
        if url.path == "/o/oauth2/v2/auth":
            if q.get("client_id") != GOOGLE_CLIENT:
                return self.page(401, "Error 401: invalid_client. The OAuth client was not found.")
            if not re.match(r"^http://127\.0\.0\.1:\d+/$", redirect):
                return self.page(400, "Error 400: redirect_uri_mismatch")
            flavour = "google"
        elif ms and ms.group(2) == "authorize":
            if q.get("client_id") != MS_CLIENT:
                return self.page(400, "AADSTS700016: Application with identifier '%s' was not found in the "
                                      "directory." % q.get("client_id", ""))
            # The portal registers http://localhost; any port is accepted for it.
            if not re.match(r"^http://localhost:\d+/$", redirect):
                return self.page(400, "AADSTS50011: The redirect URI '%s' specified in the request does not "
                                      "match the redirect URIs configured for the application '%s'."
                                 % (redirect, MS_CLIENT))
            with lock:
                problem = ms_error(ms.group(1), redirect)
            if problem:
                return self.redirect_error(redirect, problem[0], problem[1], q.get("state", ""))
            flavour = "microsoft:" + ms.group(1)
        elif url.path == "/authorize":
            flavour = "generic"
            if not redirect.startswith("http://127.0.0.1:"):
                return self.reply(400, {"error": "invalid_request"})
        else:
            return self.reply(404, {"error": "not_found"})
        if q.get("response_type") != "code":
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
                                    "scope": q.get("scope", ""), "flavour": flavour,
                                    "offline": flavour != "google" or q.get("access_type") == "offline"}
            given_state = q.get("state", "")
            if state["wrong_state"]:
                state["wrong_state"] = False
                given_state = secrets.token_urlsafe(12)
        target = redirect + ("&" if "?" in redirect else "?") + urlencode({"code": code, "state": given_state})
        self.send_response(302)
        self.send_header("Location", target)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def hostile(self, kind):
        try:
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            if kind == "huge":
                self.send_header("Content-Length", str(1 << 30))
            self.end_headers()
            if kind == "trickle":
                while True:
                    self.wfile.write(b" ")
                    self.wfile.flush()
                    time.sleep(state["trickle"])
            chunk = b"{\"access_token\":\"" + b"x" * 65536
            while True:
                self.wfile.write(chunk)
        except (BrokenPipeError, ConnectionResetError):
            pass
        self.close_connection = True

    def do_POST(self):
        path = urlsplit(self.path).path
        length = int(self.headers.get("Content-Length", "0"))
        q = {k: v[0] for k, v in parse_qs(self.rfile.read(length).decode()).items()}
        if path.startswith("/hostile/"):
            return self.hostile(path[len("/hostile/"):])
        ms = MS_PATH.match(path)
        if path == "/google/token":
            # A Desktop app client sends its secret even with PKCE.
            if not q.get("client_secret"):
                return self.reply(400, {"error": "invalid_request", "error_description": "client_secret is missing."})
            if q.get("client_id") != GOOGLE_CLIENT or q.get("client_secret") != GOOGLE_SECRET:
                return self.reply(401, {"error": "invalid_client", "error_description": "Unauthorized"})
        elif ms and ms.group(2) == "token":
            if ms.group(1) not in MS_TENANTS:
                return self.reply(400, {"error": "invalid_request",
                                        "error_description": "AADSTS90002: Tenant '%s' not found." % ms.group(1)})
            if q.get("client_secret"):
                return self.reply(401, {"error": "invalid_client", "error_description":
                                        "AADSTS700025: Client is public so neither 'client_assertion' nor "
                                        "'client_secret' should be presented."})
            if q.get("grant_type") == "refresh_token":
                with lock:
                    interaction = state["ms_interaction"]
                    state["ms_interaction"] = False
                    if interaction:
                        state["log"].append("refresh_token")
                if interaction:
                    return self.reply(400, {"error": "interaction_required", "error_description":
                                            "AADSTS50076: Due to a configuration change made by your "
                                            "administrator, or because you moved to a new location, you must "
                                            "use multi-factor authentication to access '00000002-0000-0ff1-"
                                            "ce00-000000000000'."})
        elif path != "/token":
            return self.reply(404, {"error": "not_found"})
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
                answer = {"access_token": access_token(entry["login"], entry["scope"]),
                          "token_type": "Bearer", "expires_in": state["lifetime"], "scope": entry["scope"]}
                if entry["offline"]:
                    refresh = secrets.token_urlsafe(32)
                    state["refresh"][refresh] = {"client_id": entry["client_id"], "login": entry["login"],
                                                 "scope": entry["scope"], "revoked": False}
                    answer["refresh_token"] = refresh
                return self.reply(200, answer)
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
            elif words[0] == "ms-audience" and len(words) == 2:
                state["ms_audience"] = words[1]
                answer = "ok"
            elif words[0] == "ms-interaction":
                state["ms_interaction"] = True
                answer = "ok"
            elif words[0] in ("pop-off", "pop-on"):
                state["pop_off"] = words[0] == "pop-off"
                answer = "ok"
            elif words[0] == "pop-log":
                answer = json.dumps(state["pop_log"])
            elif words[0] == "trickle" and len(words) == 2:
                state["trickle"] = float(words[1])
                answer = "ok"
            elif words[0] == "authorize-log":
                answer = json.dumps(state["authorize_log"])
            else:
                answer = "unknown command"
        print(answer, flush=True)
    os._exit(0)


MAILBOX = [b"From: a@example.org\r\nSubject: one\r\n\r\nfirst\r\n",
           b"From: b@example.org\r\nSubject: two\r\n\r\nsecond\r\n"]


def token_login(response, mechanism):
    """The login of a SASL response whose token this server issued and is
    still good, or None."""
    try:
        raw = base64.b64decode(response, validate=True)
    except ValueError:
        return None
    if mechanism == "XOAUTH2":
        m = re.match(rb"^user=([^\x01]*)\x01auth=Bearer ([^\x01]+)\x01\x01$", raw)
    else:
        m = re.match(rb"^n,a=([^,]*),\x01(?:[a-z]+=[^\x01]*\x01)*?auth=Bearer ([^\x01]+)\x01\x01$", raw)
    if not m:
        return None
    login, token = m.group(1).decode(), m.group(2).decode()
    with lock:
        known = state["expiry"].get(token)
        off = state["pop_off"]
    if off or not known or known[0] != login or known[1] < time.time():
        return None
    return login


class Pop3(socketserver.StreamRequestHandler):
    flavour = "microsoft"

    def send(self, line):
        self.wfile.write(line + b"\r\n")

    def handle(self):
        ms = self.flavour == "microsoft"
        self.send(b"+OK The Microsoft Exchange POP3 service is ready." if ms else b"+OK Gpop ready for requests")
        logged_in = False
        while True:
            line = self.rfile.readline(4096)
            if not line:
                return
            words = line.strip().split(b" ")
            verb = words[0].upper()
            if verb == b"CAPA":
                caps = [b"TOP", b"UIDL", b"SASL PLAIN XOAUTH2", b"USER"] if ms else \
                    [b"USER", b"RESP-CODES", b"EXPIRE 0", b"LOGIN-DELAY 300", b"TOP", b"UIDL", b"X-GOOGLE-RICO",
                     b"SASL PLAIN XOAUTH2 OAUTHBEARER"]
                self.send(b"+OK" if ms else b"+OK Capability list follows")
                for c in caps:
                    self.send(c)
                self.send(b".")
            elif verb == b"USER" and not logged_in:
                self.send(b"+OK")
            elif verb == b"PASS" and not logged_in:
                with lock:
                    state["pop_log"].append("PASS refused")
                self.send(b"-ERR Logon failure: unknown user name or bad password." if ms
                          else b"-ERR [AUTH] Username and password not accepted.")
            elif verb == b"AUTH" and not logged_in and len(words) >= 2:
                mechanism = words[1].upper().decode()
                if len(words) > 2 and ms:
                    # Microsoft takes the response on a line of its own only.
                    with lock:
                        state["pop_log"].append(mechanism + " one-line refused")
                    self.send(b"-ERR Protocol error")
                    continue
                if mechanism not in (("XOAUTH2",) if ms else ("XOAUTH2", "OAUTHBEARER")):
                    self.send(b"-ERR Unrecognized authentication type.")
                    continue
                self.send(b"+ ")
                response = self.rfile.readline(65536).strip()
                login = token_login(response, mechanism)
                with lock:
                    state["pop_log"].append("%s %s" % (mechanism, "ok" if login else "refused"))
                if login:
                    logged_in = True
                    self.send(b"+OK User successfully authenticated." if ms else b"+OK Welcome.")
                elif ms:
                    self.send(b"-ERR Authentication failure: unknown user name or bad password.")
                else:
                    challenge = json.dumps({"status": "401", "schemes": "bearer",
                                            "scope": "https://mail.google.com/"}).encode()
                    self.send(b"+ " + base64.b64encode(challenge))
                    answer = self.rfile.readline(4096)
                    with lock:
                        state["pop_log"].append("failure answer " + answer.strip().decode(errors="replace"))
                    self.send(b"-ERR [AUTH] Invalid credentials (Failure)")
            elif verb == b"STAT" and logged_in:
                self.send(b"+OK %d %d" % (len(MAILBOX), sum(len(m) for m in MAILBOX)))
            elif verb == b"LIST" and logged_in and len(words) == 1:
                self.send(b"+OK")
                for i, m in enumerate(MAILBOX, 1):
                    self.send(b"%d %d" % (i, len(m)))
                self.send(b".")
            elif verb == b"UIDL" and logged_in and len(words) == 1:
                self.send(b"+OK")
                for i in range(1, len(MAILBOX) + 1):
                    self.send(b"%d uid-%d" % (i, i))
                self.send(b".")
            elif verb in (b"RETR", b"TOP", b"LIST", b"UIDL", b"DELE") and logged_in and len(words) >= 2 \
                    and words[1].isdigit() and 1 <= int(words[1]) <= len(MAILBOX):
                n = int(words[1])
                if verb == b"LIST":
                    self.send(b"+OK %d %d" % (n, len(MAILBOX[n - 1])))
                elif verb == b"UIDL":
                    self.send(b"+OK %d uid-%d" % (n, n))
                elif verb == b"DELE":
                    self.send(b"+OK")
                else:
                    self.send(b"+OK")
                    self.wfile.write(MAILBOX[n - 1] + b".\r\n")
            elif verb == b"QUIT":
                self.send(b"+OK")
                return
            else:
                self.send(b"-ERR Protocol error" if ms else b"-ERR [SYS/PERM] unknown command")


class PopServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    write_public_key(sys.argv[1])
    ThreadingHTTPServer.daemon_threads = True
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    pops = {}
    for flavour in ("microsoft", "gmail"):
        handler = type("Pop3" + flavour, (Pop3,), {"flavour": flavour})
        pops[flavour] = PopServer(("127.0.0.1", 0), handler)
        threading.Thread(target=pops[flavour].serve_forever, daemon=True).start()
    print("port %d microsoft-pop %d gmail-pop %d" % (server.server_address[1],
                                                      pops["microsoft"].server_address[1],
                                                      pops["gmail"].server_address[1]), flush=True)
    threading.Thread(target=commands, daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
