#!/usr/bin/python3
# Writes documented-secrets.jsonl: fake secrets in the formats their providers document, each in
# the kinds of text where they turn up (configuration in several syntaxes, code, shell commands,
# log lines, URLs, connection strings). One JSON object a line: "kind", "text" and "secret" (what
# must vanish from the text). The values are random (a fixed seed: the same file every time) and
# the contexts are not those of the detector's own test table, so the file measures the rules
# on text they were not written against.
#   tests/DazEvizaDiagnostics/diagnostics/corpus/make_documented_secrets.py > documented-secrets.jsonl
import json
import random
import string
import sys

rng = random.Random(20261217)
LOWER = string.ascii_lowercase
UPPER = string.ascii_uppercase
DIGITS = string.digits
ALNUM = LOWER + UPPER + DIGITS
B64 = ALNUM + "+/"
B64URL = ALNUM + "-_"
HEX = "0123456789abcdef"


def draw(alphabet, n):
    return "".join(rng.choice(alphabet) for _ in range(n))


# Tokens known by the prefixes their providers document.
def gitlab_pat():
    return "glpat-" + draw(B64URL, 20)


def gitlab_routable():
    return "glpat-" + draw(B64URL, 27) + "." + draw(DIGITS, 2) + "." + draw(LOWER + DIGITS, 9)


PREFIXED = {
    "gitlab personal token": gitlab_pat,
    "gitlab routable token": gitlab_routable,
    "gitlab deploy token": lambda: "gldt-" + draw(B64URL, 20),
    "gitlab runner token": lambda: "glrt-" + draw(B64URL, 20),
    "gitlab trigger token": lambda: "glptt-" + draw(HEX, 40),
    "gitlab feed token": lambda: "glft-" + draw(B64URL, 20),
    "slack bot token": lambda: "xoxb-" + draw(DIGITS, 12) + "-" + draw(DIGITS, 13) + "-" + draw(ALNUM, 24),
    "slack app token": lambda: "xapp-1-A" + draw(UPPER + DIGITS, 10) + "-" + draw(DIGITS, 13) + "-" + draw(HEX, 64),
    "shopify access token": lambda: rng.choice(["shpat_", "shpca_", "shppa_"]) + draw(HEX, 32),
    "shopify app secret": lambda: "shpss_" + draw(HEX, 32),
    "hugging face token": lambda: "hf_" + draw(LOWER + UPPER, 34),
    "docker hub token": lambda: "dckr_pat_" + draw(B64URL, 27),
    "digitalocean token": lambda: rng.choice(["dop_v1_", "doo_v1_", "dor_v1_"]) + draw(HEX, 64),
    "stripe webhook secret": lambda: "whsec_" + draw(ALNUM, 32),
    "stripe restricted key": lambda: "rk_live_" + draw(ALNUM, 24),
    "google oauth client secret": lambda: "GOCSPX-" + draw(B64URL, 28),
    "google access token": lambda: "ya29." + draw(B64URL, 120),
    "google api key": lambda: "AIza" + draw(B64URL, 35),
    "atlassian api token": lambda: "ATATT3xFfGF0" + draw(B64URL, 170) + "=" + draw(HEX.upper(), 8),
    "bitbucket app password": lambda: "ATBB" + draw(ALNUM, 32),
    "databricks token": lambda: "dapi" + draw(HEX, 32),
    "postman api key": lambda: "PMAK-" + draw(HEX, 24) + "-" + draw(HEX, 34),
    "linear api key": lambda: "lin_api_" + draw(ALNUM, 40),
    "notion token": lambda: "ntn_" + draw(DIGITS, 11) + draw(ALNUM, 35),
    "vault service token": lambda: "hvs." + draw(B64URL, 24),
    "sentry auth token": lambda: "sntrys_" + draw(B64, 60) + "=",
    "grafana service token": lambda: "glsa_" + draw(ALNUM, 32) + "_" + draw(HEX, 8),
    "new relic user key": lambda: "NRAK-" + draw(UPPER + DIGITS, 27),
    "age secret key": lambda: "AGE-SECRET-KEY-1" + draw("QPZRY9X8GF2TVDW0S3JN54KHCE6MUA7L", 58),
    "mailgun key": lambda: "key-" + draw(HEX, 32),
    "mailchimp key": lambda: draw(HEX, 32) + "-us" + str(rng.randint(1, 21)),
    "heroku key": lambda: "HRKU-AA" + draw(B64URL, 58),
    "npm token": lambda: "npm_" + draw(ALNUM, 36),
    "pypi token": lambda: "pypi-AgEIcHlwaS5vcmc" + draw(B64URL, 60),
    "doppler token": lambda: "dp.pt." + draw(ALNUM, 43),
    "pulumi token": lambda: "pul-" + draw(HEX, 40),
    "terraform cloud token": lambda: draw(ALNUM, 14) + ".atlasv1." + draw(B64URL, 67),
    "figma token": lambda: "figd_" + draw(B64URL, 40),
    "square access token": lambda: "EAAA" + draw(B64URL, 60),
    "square oauth secret": lambda: "sq0csp-" + draw(B64URL, 43),
    "azure client secret": lambda: draw(ALNUM, 3) + rng.choice(DIGITS) + "Q~" + draw(ALNUM + "_~.-", 34),
    "sendgrid key": lambda: "SG." + draw(B64URL, 22) + "." + draw(B64URL, 43),
    "github fine-grained token": lambda: "github_pat_" + draw(ALNUM, 22) + "_" + draw(ALNUM, 59),
}

# Where a prefixed token turns up, under a name that says nothing of credentials.
PLAIN_CONTEXTS = [
    "deploy:\n  upstream: {S}\n  retries: 3",
    "[upstream]\nhandle = {S}\ntimeout = 30",
    '{"service": "billing", "handle": "{S}", "region": "eu-west-1"}',
    "export UPSTREAM_HANDLE={S}",
    "2026-12-16 07:10:19 ERROR client rejected handle {S} with 403",
    "client = make_client(handle='{S}', retries=3)",
    "ENV UPSTREAM_HANDLE {S}",
    '<service name="billing" handle="{S}" />',
    "handle = \"{S}\"  # rotated monthly",
    "echo {S} | tool login --stdin",
]


def prefixed_cases(count_each):
    cases = []
    for kind, make in PREFIXED.items():
        for i in range(count_each):
            secret = make()
            context = PLAIN_CONTEXTS[(i + len(kind)) % len(PLAIN_CONTEXTS)]
            cases.append((kind, context.replace("{S}", secret), secret))
    return cases


# High-entropy values next to a secret-like key, in every syntax.
KEY_NAMES = [
    "client_secret", "app_key", "encryption_key", "signingKey", "hmac_key", "consumer_secret",
    "webhook_secret", "master_key", "AccountKey", "SharedAccessKey", "api_key", "auth_token",
    "refresh_token", "private_token", "secretAccessKey", "aws_secret_access_key", "jwt_secret",
    "session_secret", "db_password", "SMTP_PASSWORD", "access_key_secret", "license_key",
]
VALUES = [
    lambda: draw(HEX, 32),
    lambda: draw(HEX, 64),
    lambda: draw(B64, 40),
    lambda: draw(B64, 86) + "==",
    lambda: draw(B64URL, 43),
    lambda: draw(ALNUM, 24),
]
KEY_CONTEXTS = [
    "{N}: {S}",
    "{N}: \"{S}\"",
    "{N}: !!binary {S}",
    "{N} = {S}",
    "{N}={S}",
    '"{N}": "{S}",',
    "  <add key=\"{N}\" value=\"{S}\" />",
    "export {N}='{S}'",
    "settings.{N} = '{S}'",
    "{N} => '{S}',",
    "DefaultEndpointsProtocol=https;AccountName=acme;{N}={S};EndpointSuffix=core.windows.net",
]


def key_cases(count):
    cases = []
    for i in range(count):
        name = KEY_NAMES[i % len(KEY_NAMES)]
        secret = VALUES[i % len(VALUES)]()
        context = KEY_CONTEXTS[(i * 7 + i // len(KEY_NAMES)) % len(KEY_CONTEXTS)]
        cases.append(("secret next to a key", context.replace("{N}", name).replace("{S}", secret), secret))
    return cases


FLAGS = ["--api-key", "--access-token", "--client-secret", "--private-token", "--apiKey", "--token", "--auth-token",
         "--secret-key", "--password"]
FLAG_FORMS = ["tool deploy {F} \"{S}\" --region eu", "tool deploy {F}={S} --verbose", "tool deploy {F} '{S}'",
              "tool deploy {F} {S}"]


def flag_cases(count):
    cases = []
    for i in range(count):
        flag = FLAGS[i % len(FLAGS)]
        secret = VALUES[(i + 2) % len(VALUES)]()
        form = FLAG_FORMS[(i // len(FLAGS)) % len(FLAG_FORMS)]
        cases.append(("shell flag", form.replace("{F}", flag).replace("{S}", secret), secret))
    return cases


def jwt():
    header = rng.choice(["eyJhbGciOiJSUzI1NiIsInR5cCI6IkpXVCJ9", "eyJhbGciOiJIUzI1NiJ9", "eyJraWQiOiJrMSIsImFsZyI6IkVTMjU2In0"])
    return header + "." + "eyJ" + draw(B64URL, 60) + "." + draw(B64URL, 43)


URL_FORMS = [
    "https://app.example.com/callback#id_token={S}&state=af0ifjsldkj",
    "https://app.example.com/auth/complete?state=xyz&jwt={S}",
    "GET https://api.example.com/v1/reset/{S}/confirm HTTP/1.1",
    "redirect to https://sso.example.org/login;jsessionid=x?assertion={S}",
    "https://app.example.com/#access_token={S}&token_type=Bearer&expires_in=3600",
]


def url_cases(count):
    cases = []
    for i in range(count):
        secret = jwt()
        cases.append(("token inside a URL", URL_FORMS[i % len(URL_FORMS)].replace("{S}", secret), secret))
    return cases


def key_body(lines):
    return "\n".join(draw(B64, 64) for _ in range(lines))


def block_cases(count):
    cases = []
    for i in range(count):
        body = key_body(4 + i % 5)
        kind = rng.choice(["RSA PRIVATE KEY", "PRIVATE KEY", "EC PRIVATE KEY", "OPENSSH PRIVATE KEY"])
        form = i % 4
        if form == 0:  # the start cut off: only the tail of the body and the END line
            text = body + "\n-----END " + kind + "-----\n"
        elif form == 1:  # JSON-escaped, the start cut off
            text = '{"pem": "' + body.replace("\n", "\\n") + "\\n-----END " + kind + '-----\\n"}'
        elif form == 2:  # the end cut off
            text = "key material:\n-----BEGIN " + kind + "-----\n" + body
        else:  # whole, in a YAML block scalar
            text = "tls:\n  key: |\n    -----BEGIN " + kind + "-----\n    " + body.replace("\n", "\n    ") + \
                "\n    -----END " + kind + "-----\n  port: 443"
        cases.append(("private key block, cut", text, body))
    return cases


def main():
    cases = prefixed_cases(10) + key_cases(132) + flag_cases(45) + url_cases(30) + block_cases(24)
    for kind, text, secret in cases:
        sys.stdout.write(json.dumps({"kind": kind, "text": text, "secret": secret}) + "\n")


main()
