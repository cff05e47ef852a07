# The plugin image: verdaline, statically linked, beside the Helm 3 client at
# /usr/bin/helm, with the default kubeconfig template at /root/.kube/config.tpl.

# The Helm client comes from the community image, pinned by this argument: the
# version is raised on purpose, never followed by a moving tag. Pinning by
# digest as well (alpine/helm:3.16.3@sha256:...) is stronger still.
ARG HELM_VERSION=3.16.3

FROM debian:12 AS build
RUN apt-get update \
 && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
      cmake ninja-build g++ libfmt-dev \
 && rm -rf /var/lib/apt/lists/*
WORKDIR /src
COPY . .
RUN cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVERDALINE_STATIC=ON -DVERDALINE_TESTS=OFF \
 && cmake --build build --target verdaline \
 && strip build/verdaline

FROM alpine/helm:${HELM_VERSION}
# The plugin runs exactly /usr/bin/helm: fail the build if the image moved it.
RUN ["/usr/bin/helm", "version", "--short"]
COPY --from=build /src/build/verdaline /usr/local/bin/verdaline
COPY assets/kubeconfig.tpl /root/.kube/config.tpl
ENTRYPOINT ["/usr/local/bin/verdaline"]
CMD []
