# The plugin image: the static verdaline as its entry point, the Helm client at
# /usr/bin/helm, the default kubeconfig template at /root/.kube/config.tpl and
# a copy of it at /usr/local/share/verdaline/config.tpl (which any user can
# read, and which a tmpfs over /root/.kube does not hide), and nothing else
# but what the two need at run time (the CA bundle, a passwd entry for root,
# /tmp).
#
#   docker build -t verdaline .
#   docker build -t verdaline --build-arg HELM_IMAGE=alpine/helm:3.17.3 --build-arg HELM_VERSION=3.17.3 .
#   docker buildx build --platform linux/amd64,linux/arm64 -t REGISTRY/verdaline --push .
#
# Both base images are build arguments, so that a build with no registry can
# name local ones (tools/image_test.sh does). So are the image's labels:
#
#   --build-arg VERDALINE_VERSION=1.4.0 --build-arg VERDALINE_REVISION=$(git rev-parse HEAD)
#   --build-arg VERDALINE_SOURCE=https://... --build-arg VERDALINE_LICENSES=SPDX-EXPRESSION

# The Debian 12 image the plugin is compiled in; the CA bundle comes from it too.
ARG BUILDER_IMAGE=debian:12
# An image with the Helm client at /usr/bin/helm, pinned by version (by digest
# as well, alpine/helm:4.1.4@sha256:..., is stronger still) and raised on
# purpose, never followed by a moving tag.
ARG HELM_IMAGE=alpine/helm:4.1.4
# The version of that client, for the image's label: raised with HELM_IMAGE.
ARG HELM_VERSION=4.1.4

FROM ${HELM_IMAGE} AS helm

# The compiler runs on the build machine and compiles for the target platform,
# with one of Debian's cross compilers when the two differ; a builder without
# BuildKit sets no TARGETARCH and builds for its own.
FROM --platform=$BUILDPLATFORM ${BUILDER_IMAGE} AS build
ARG TARGETARCH
RUN set -eu; \
    native=$(dpkg --print-architecture); \
    case "${TARGETARCH:-$native}" in \
      "$native") compiler=g++ ;; \
      amd64) compiler=g++-x86-64-linux-gnu ;; \
      arm64) compiler=g++-aarch64-linux-gnu ;; \
      *) echo "no cross compiler for ${TARGETARCH}: build on a ${TARGETARCH} machine" >&2; exit 1 ;; \
    esac; \
    apt-get update; \
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
      cmake ninja-build libfmt-dev libyaml-cpp-dev libdtl-dev nlohmann-json3-dev libssl-dev libboost1.74-dev \
      ca-certificates "$compiler"; \
    rm -rf /var/lib/apt/lists/*
WORKDIR /src
COPY . .
# The image's own files are laid out in /rootfs, with the modes they keep.
RUN set -eu; \
    export VERDALINE_ARCH="${TARGETARCH:-}"; \
    tools/build.sh static verdaline_static; \
    build=$(tools/build.sh --dir static); \
    strip=$(sed -n 's/^CMAKE_STRIP:FILEPATH=//p' "$build/CMakeCache.txt"); \
    mkdir -p /rootfs/usr/local/bin /rootfs/usr/local/share/verdaline /rootfs/etc/ssl/certs /rootfs/root/.kube /rootfs/tmp; \
    "$strip" -o /rootfs/usr/local/bin/verdaline "$build/verdaline_static"; \
    cp assets/kubeconfig.tpl /rootfs/root/.kube/config.tpl; \
    cp assets/kubeconfig.tpl /rootfs/usr/local/share/verdaline/config.tpl; \
    cp /etc/ssl/certs/ca-certificates.crt /rootfs/etc/ssl/certs/; \
    echo 'root:x:0:0:root:/root:/sbin/nologin' >/rootfs/etc/passwd; \
    chmod 0755 /rootfs/usr/local/bin/verdaline; \
    chmod 0644 /rootfs/root/.kube/config.tpl /rootfs/usr/local/share/verdaline/config.tpl \
      /rootfs/etc/ssl/certs/ca-certificates.crt /rootfs/etc/passwd; \
    chmod 0700 /rootfs/root; \
    chmod 1777 /rootfs/tmp

# The image's files, and a check that the Helm client runs among them.
FROM scratch AS checked
COPY --from=build /rootfs/ /
COPY --from=helm /usr/bin/helm /usr/bin/helm
ENV HOME=/root
# The plugin runs exactly /usr/bin/helm: the build fails unless it runs here.
RUN ["/usr/bin/helm", "version"]

# The same files without what the check's RUN may leave behind (podman's
# leaves empty /dev, /proc, /sys, /run, /etc/hosts, /etc/hostname and
# /etc/resolv.conf). helm is taken from the checked stage, so that every
# builder runs the check, BuildKit too, which builds only the stages the
# result needs.
FROM scratch
COPY --from=build /rootfs/ /
COPY --from=checked /usr/bin/helm /usr/bin/helm
# Without it helm would look for its files in /.kube, /.config and /.cache.
ENV HOME=/root
ENTRYPOINT ["/usr/local/bin/verdaline"]
# Which plugin this is: the standard OCI labels, and the Helm client it carries.
ARG VERDALINE_SOURCE=""
ARG VERDALINE_VERSION=""
ARG VERDALINE_REVISION=""
ARG VERDALINE_LICENSES=""
ARG HELM_VERSION
LABEL org.opencontainers.image.title="verdaline" \
      org.opencontainers.image.description="A Drone CI plugin that installs, upgrades, uninstalls and lints Helm charts" \
      org.opencontainers.image.source="${VERDALINE_SOURCE}" \
      org.opencontainers.image.version="${VERDALINE_VERSION}" \
      org.opencontainers.image.revision="${VERDALINE_REVISION}" \
      org.opencontainers.image.licenses="${VERDALINE_LICENSES}" \
      verdaline.helm.version="${HELM_VERSION}"
