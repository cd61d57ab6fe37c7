#!/usr/bin/env bash
# The deployment steps of server/README.md ("Deploy"), run as they stand: the shell blocks of that
# section, one after the other, on this machine's own Debian 12 booted with its systemd in a
# container. The container's root is a throw-away overlay of this machine's, and its network is a
# namespace of its own with nothing but loopback, so nothing is downloaded and the machine is not
# changed. What an operator brings is set up first, inside: the names point at the container, a
# throwaway authority (which the container trusts) certifies studymoat.example and smtp.example.com,
# and a private exim is smtp.example.com, taking mail over STARTTLS from codes@example.com only.
# usage: deploy_steps.sh BUILD_DIR README
set -euo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }

if [ "${STUDYMOAT_DEPLOY_STAGE:-}" = "" ]; then
    build="$1" readme="$2"
    [ "$(id -u)" = 0 ] || fail "the container needs root: run the tests through scripts/test-session.sh"
    command -v systemd-nspawn >/dev/null || fail "systemd-nspawn is missing (Debian package systemd-container)"
    work="$(mktemp -d /tmp/studymoat-deploy.XXXXXX)"
    trap 'rm -rf "$work"' EXIT
    share="$work/share"
    mkdir -p "$share/tls"

    # The package, made from this build tree as step 2 makes it from a release build.
    cpack -G DEB --config "$build/CPackConfig.cmake" -D CPACK_COMPONENTS_ALL=studymoat-server -B "$work/out" \
        >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; fail "cpack"; }
    cp "$work"/out/studymoat-server_*_amd64.deb "$share/"

    # The blocks of the section, in order, without the list's indentation.
    awk '/^## Deploy$/ { inside = 1; next } /^## / { inside = 0 }
         inside && /^ *```sh$/ { block = 1; next } inside && block && /^ *```$/ { block = 0; next }
         inside && block { sub(/^   /, ""); print }' "$readme" >"$share/steps.sh"
    grep -q 'systemctl enable --now studymoat-server' "$share/steps.sh" || fail "no deployment steps found in $readme"

    # The authority and the two certificates the operator would have.
    tls="$share/tls"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$tls/ca.key" -out "$tls/ca.pem" \
        -days 2 -subj "/CN=Studymoat Deployment Test CA" -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" >"$work/openssl.log" 2>&1 || { cat "$work/openssl.log" >&2; fail "openssl"; }
    for name in studymoat.example smtp.example.com; do
        openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$tls/$name.key" -out "$tls/$name.csr" \
            -subj "/CN=$name" >>"$work/openssl.log" 2>&1
        printf 'subjectAltName=DNS:%s\nextendedKeyUsage=serverAuth\n' "$name" >"$tls/$name.ext"
        openssl x509 -req -in "$tls/$name.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" -CAcreateserial -days 2 \
            -extfile "$tls/$name.ext" -out "$tls/$name.pem" >>"$work/openssl.log" 2>&1 || { cat "$work/openssl.log" >&2; fail "openssl"; }
    done
    cp "$0" "$share/deploy_steps.sh"

    machine="studymoat-deploy-$$"
    STUDYMOAT_DEPLOY_STAGE=namespace STUDYMOAT_DEPLOY_WORK="$work" STUDYMOAT_DEPLOY_MACHINE="$machine" \
        unshare --mount --propagation private -- "$0"
    # systemd-nspawn leaves the container's empty folder for propagated mounts behind.
    rmdir "/run/systemd/nspawn/propagate/$machine" 2>/dev/null || true
    if [ "$(cat "$share/result" 2>/dev/null)" != ok ]; then
        cat "$share/inside.log" >&2 2>/dev/null || true
        tail -n 40 "$work/boot.log" >&2 2>/dev/null || true
        fail "the deployment steps did not end in a working server: $(cat "$share/result" 2>/dev/null || echo 'no result')"
    fi
    echo "deployment steps: all checks passed"
    exit 0
fi

if [ "$STUDYMOAT_DEPLOY_STAGE" = namespace ]; then
    work="$STUDYMOAT_DEPLOY_WORK"
    # The machine's root under a layer of its own, in memory: every change stays in this namespace.
    mkdir -p "$work/layers"
    mount -t tmpfs tmpfs "$work/layers"
    mkdir -p "$work/layers/upper" "$work/layers/work" "$work/layers/root"
    mount -t overlay overlay -o "lowerdir=/,upperdir=$work/layers/upper,workdir=$work/layers/work" "$work/layers/root"
    root="$work/layers/root"
    # The machine's own database server is not part of the test; the harness runs after the boot.
    rm -f "$root/etc/systemd/system/multi-user.target.wants/postgresql.service"
    cat >"$root/etc/systemd/system/studymoat-deploy-test.service" <<'EOF'
[Unit]
Description=The deployment steps of the server README
After=multi-user.target
[Service]
Type=oneshot
ExecStart=/bin/bash /mnt/deploy/deploy_steps.sh
Environment=STUDYMOAT_DEPLOY_STAGE=container
TimeoutStartSec=240
StandardOutput=journal+console
[Install]
WantedBy=multi-user.target
EOF
    ln -s /etc/systemd/system/studymoat-deploy-test.service "$root/etc/systemd/system/multi-user.target.wants/studymoat-deploy-test.service"
    timeout 300 systemd-nspawn --quiet --register=no --keep-unit --private-network --console=pipe \
        --machine="$STUDYMOAT_DEPLOY_MACHINE" --directory="$root" --bind="$work/share:/mnt/deploy" --boot >"$work/boot.log" 2>&1 || true
    exit 0
fi

# In the container, run by its systemd after the boot; the result goes to the shared folder.
share=/mnt/deploy
exec >"$share/inside.log" 2>&1
set -x
result() { echo "$*" >"$share/result"; systemctl poweroff --no-block; exit 0; }
trap 'result "a step failed (line $LINENO)"' ERR
export DEBIAN_FRONTEND=noninteractive

# What the operator brings: names that point here, the site's certificate, a mail server.
printf '127.0.0.1 studymoat.example smtp.example.com\n' >>/etc/hosts
cp "$share/tls/ca.pem" /usr/local/share/ca-certificates/studymoat-deployment-test.crt
update-ca-certificates >/dev/null
install -m 644 "$share/tls/studymoat.example.pem" /etc/ssl/certs/studymoat.example.pem
install -m 600 "$share/tls/studymoat.example.key" /etc/ssl/private/studymoat.example.key
mailroot=/var/tmp/studymoat-mta
password="mail-password-$RANDOM$RANDOM"
install -d -o Debian-exim -g Debian-exim "$mailroot" "$mailroot/spool" "$mailroot/log" "$mailroot/maildir"
install -o Debian-exim -g Debian-exim -m 600 "$share/tls/smtp.example.com.key" "$mailroot/smtp.key"
install -o Debian-exim -g Debian-exim -m 644 "$share/tls/smtp.example.com.pem" "$mailroot/smtp.pem"
cat >"$mailroot/exim.conf" <<EOF
primary_hostname = smtp.example.com
daemon_smtp_ports = 587
local_interfaces = 127.0.0.1
acl_smtp_rcpt = check_recipient
domainlist local_domains = *
tls_advertise_hosts = *
tls_certificate = $mailroot/smtp.pem
tls_privatekey = $mailroot/smtp.key
spool_directory = $mailroot/spool
log_file_path = $mailroot/log/%slog
pid_file_path = $mailroot/exim.pid
keep_environment =
never_users =
begin acl
check_recipient:
  accept authenticated = *
  deny message = authentication required
begin routers
local_maildir:
  driver = accept
  transport = maildir_delivery
begin transports
maildir_delivery:
  driver = appendfile
  directory = $mailroot/maildir
  maildir_format
  create_directory
  user = Debian-exim
begin authenticators
plain:
  driver = plaintext
  public_name = PLAIN
  server_prompts = :
  server_condition = \${if and {{eq{\$auth2}{codes@example.com}}{eq{\$auth3}{$password}}}}
  server_set_id = \$auth2
  server_advertise_condition = \${if def:tls_in_cipher}
EOF
chmod 644 "$mailroot/exim.conf"
/usr/sbin/exim4 -C "$mailroot/exim.conf" -bdf &
for _ in $(seq 100); do
    (exec 3<>/dev/tcp/127.0.0.1/587) 2>/dev/null && break
    sleep 0.1
done
# A build with sanitizers: their leak check at exit needs calls the unit's filter does not allow.
mkdir -p /etc/systemd/system/studymoat-server.service.d
printf '[Service]\nEnvironment=ASAN_OPTIONS=detect_leaks=0\n' >/etc/systemd/system/studymoat-server.service.d/sanitizers.conf

# The README's steps, in the package's folder, the password typed in.
cd "$share"
printf '%s\n' "$password" | bash -e steps.sh || result "the README's steps failed"

# A working server: the unit's limits, a code through nginx submitted to the mail server over TLS
# and signed in, /metrics on loopback and not through nginx, the backup timer.
[ "$(systemctl is-active studymoat-server)" = active ] || result "the service is not active"
pid="$(systemctl show -p MainPID --value studymoat-server)"
# 65536 asked for; a machine whose own ceiling is lower (a container's) gives its ceiling.
[ "$(systemctl show -p LimitNOFILE --value studymoat-server)" = 65536 ] || result "the unit does not ask for 65536 files"
ceiling="$(ulimit -Hn)"
[ "$(awk '/^Max open files/ { print $4 }' "/proc/$pid/limits")" = "$((ceiling < 65536 ? ceiling : 65536))" ] \
    || result "the service may not open 65536 files"
asked="$(curl -fsS https://studymoat.example/api/auth/email/start -H 'Content-Type: application/json' \
    -d '{"email":"learner@example.com"}')" || result "no code through nginx"
case "$asked" in *'"request":"'*) ;; *) result "the code request was answered $asked" ;; esac
mail=""
for _ in $(seq 150); do
    # The folder appears with the first mail.
    mail="$(find "$mailroot/maildir/new" -type f 2>/dev/null | head -n 1 || true)"
    [ -n "$mail" ] && break
    sleep 0.2
done
[ -n "$mail" ] || result "no mail arrived at smtp.example.com"
grep -q '^To: learner@example.com' "$mail" || result "the mail is not for learner@example.com"
grep -q 'with esmtpsa' "$mail" || result "the mail was not submitted over TLS and signed in"
grep -q 'Your Studymoat verification code is [0-9]\{6\}\.' "$mail" || result "the mail has no code"
curl -fsS http://127.0.0.1:9787/metrics | grep -qx 'studymoat_requests_total{route="/api/auth/email/start",status="200"} 1' \
    || result "/metrics does not count the code request"
[ "$(curl -s -o /dev/null -w '%{http_code}' https://studymoat.example/metrics)" = 404 ] || result "nginx forwards /metrics"
[ "$(systemctl is-active studymoat-server-backup.timer)" = active ] || result "the backup timer is not active"
grep -q "$password" /etc/studymoat-server/server.conf && result "the password is in server.conf"
[ "$(stat -c '%a %U' /etc/studymoat-server/mail-password)" = "600 studymoat-server" ] || result "the password file is not private"
result ok
