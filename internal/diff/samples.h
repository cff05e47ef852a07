// Helm-style manifests for the tests and the benchmark of the diff: what
// `helm get manifest` prints for a chart of Deployments, Services,
// ConfigMaps with configuration files, Secrets, a CustomResourceDefinition
// and its objects, and now and then a List, each document after helm's
// "---" and "# Source:" lines. Each resource renders from its number and a
// revision, so that a second manifest changes exactly the resources given.
// Nothing of the plugin includes this file.
#pragma once

#include <fmt/format.h>

#include <set>
#include <string>

namespace verdaline::diff::samples {

/// A Deployment with labels, a flow mapping, indentless and indented sequences.
inline std::string Deployment(size_t n, int rev) {
  return fmt::format(
      "---\n# Source: shop/templates/deployment.yaml\n"
      "apiVersion: apps/v1\nkind: Deployment\nmetadata:\n  name: shop-{0}\n  namespace: prod\n  labels:\n"
      "    app.kubernetes.io/name: shop\n    app.kubernetes.io/instance: rel-{0}\n"
      "    app.kubernetes.io/managed-by: Helm\n    helm.sh/chart: shop-1.4.{1}\n"
      "spec:\n  replicas: {2}\n  revisionHistoryLimit: 10\n  selector:\n    matchLabels: {{app: shop-{0}}}\n"
      "  strategy:\n    type: RollingUpdate\n    rollingUpdate:\n      maxSurge: 25%\n      maxUnavailable: 0\n"
      "  template:\n    metadata:\n      labels:\n        app: shop-{0}\n      annotations:\n"
      "        checksum/config: 5d41402abc4b2a76b9719d911017c592{1}\n    spec:\n"
      "      serviceAccountName: shop-{0}\n      securityContext:\n        runAsNonRoot: true\n"
      "        runAsUser: 1000\n      containers:\n        - name: shop\n"
      "          image: \"registry.example.com/shop/api:1.4.{1}\"\n          imagePullPolicy: IfNotPresent\n"
      "          args:\n          - --port=8080\n          - --log-level=info\n          - '--config=/etc/shop/app.yaml'\n"
      "          ports:\n            - name: http\n              containerPort: 8080\n              protocol: TCP\n"
      "          env:\n            - name: SHOP_MODE\n              value: \"production\"\n"
      "            - name: SHOP_WORKERS\n              value: \"{2}\"\n"
      "            - name: SHOP_DB_PASSWORD\n              valueFrom:\n                secretKeyRef:\n"
      "                  name: shop-{0}-db\n                  key: password\n"
      "          livenessProbe:\n            httpGet:\n              path: /healthz\n              port: http\n"
      "            initialDelaySeconds: 10\n          resources:\n            limits: {{cpu: 500m, memory: 256Mi}}\n"
      "            requests:\n              cpu: 100m\n              memory: 128Mi\n"
      "          volumeMounts:\n            - name: config\n              mountPath: /etc/shop\n"
      "              readOnly: true\n      volumes:\n        - name: config\n          configMap:\n"
      "            name: shop-{0}-config\n      nodeSelector: {{}}\n      tolerations: []\n",
      n, rev, 2 + rev);
}

/// A Service, its ports a sequence of mappings.
inline std::string Service(size_t n, int rev) {
  return fmt::format(
      "---\n# Source: shop/templates/service.yaml\n"
      "apiVersion: v1\nkind: Service\nmetadata:\n  name: shop-{0}\n  namespace: prod\n  labels:\n"
      "    app.kubernetes.io/name: shop\n  annotations:\n    prometheus.io/scrape: \"true\"\n"
      "spec:\n  type: ClusterIP\n  ports:\n    - port: {1}\n      targetPort: http\n      protocol: TCP\n"
      "      name: http\n  selector:\n    app: shop-{0}\n",
      n, 80 + rev);
}

/// A ConfigMap of two configuration files as literal blocks, one with blank
/// lines and deeper indentation.
inline std::string ConfigMap(size_t n, int rev) {
  return fmt::format(
      "---\n# Source: shop/templates/configmap.yaml\n"
      "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: shop-{0}-config\n  namespace: prod\ndata:\n"
      "  app.yaml: |\n    server:\n      port: 8080\n      timeout: {1}s\n\n    cache:\n      size: 512\n"
      "      # entries expire after an hour\n      ttl: 3600\n"
      "  nginx.conf: |-\n    server {{\n        listen 80;\n        location / {{\n"
      "            proxy_pass http://127.0.0.1:8080;\n        }}\n    }}\n"
      "  LOG_LEVEL: info\n  FEATURE_FLAGS: \"search,checkout\"\n",
      n, 30 + rev);
}

/// A Secret with `data` and a multi-line `stringData` value.
inline std::string Secret(size_t n, int rev) {
  return fmt::format(
      "---\n# Source: shop/templates/secret.yaml\n"
      "apiVersion: v1\nkind: Secret\nmetadata:\n  name: shop-{0}-db\n  namespace: prod\ntype: Opaque\n"
      "data:\n  password: c2VjcmV0LXZhbHVlLXt7{1}fQ==\n  user: c2hvcA==\n"
      "stringData:\n  config.yaml: |\n    user: shop\n    password: hunter{1}\n",
      n, rev);
}

/// An object of the chart's own kind, and the definition of that kind.
inline std::string Widget(size_t n, int rev) {
  return fmt::format(
      "---\n# Source: shop/templates/widget.yaml\n"
      "apiVersion: example.com/v1\nkind: Widget\nmetadata:\n  name: widget-{0}\nspec:\n  size: {1}\n"
      "  colours: [red, green, \"blue\"]\n  owner: ~\n  notes: >-\n    folded text\n    over two lines\n",
      n, 3 + rev);
}

inline std::string WidgetDefinition(size_t n, int rev) {
  return fmt::format(
      "---\n# Source: shop/templates/crd.yaml\n"
      "apiVersion: apiextensions.k8s.io/v1\nkind: CustomResourceDefinition\nmetadata:\n"
      "  name: widgets{0}.example.com\nspec:\n  group: example.com\n"
      "  names: {{plural: widgets{0}, singular: widget{0}, kind: Widget}}\n  scope: Namespaced\n  versions:\n"
      "    - name: v1\n      served: true\n      storage: true\n      schema:\n        openAPIV3Schema:\n"
      "          type: object\n          properties:\n            spec:\n              type: object\n"
      "              properties:\n                size:\n                  type: integer\n"
      "                  minimum: {1}\n                colours:\n                  type: array\n"
      "                  items:\n                    type: string\n",
      n, rev);
}

/// A List of a ServiceAccount and a Role.
inline std::string List(size_t n, int rev) {
  return fmt::format(
      "---\n# Source: shop/templates/rbac.yaml\n"
      "apiVersion: v1\nkind: List\nitems:\n  - apiVersion: v1\n    kind: ServiceAccount\n    metadata:\n"
      "      name: shop-{0}\n  - apiVersion: rbac.authorization.k8s.io/v1\n    kind: Role\n    metadata:\n"
      "      name: shop-{0}\n    rules:\n      - apiGroups: [\"\"]\n        resources: [pods]\n"
      "        verbs: [get, list{1}]\n",
      n, rev == 0 ? "" : ", watch");
}

/// Resource `n` of the chart at revision `rev`: the kinds in turn, a Secret
/// every tenth and a List every twentieth.
inline std::string Resource(size_t n, int rev) {
  if (n % 20 == 19) return List(n, rev);
  if (n % 10 == 9) return Secret(n, rev);
  switch (n % 6) {
    case 0:
      return Deployment(n, rev);
    case 1:
      return Service(n, rev);
    case 2:
    case 3:
      return ConfigMap(n, rev);
    case 4:
      return Widget(n, rev);
    default:
      return WidgetDefinition(n, rev);
  }
}

/// A manifest of at least `bytes`, resources numbered from 0, each in
/// `changed` at revision 1 and every other at revision 0.
inline std::string Manifest(size_t bytes, const std::set<size_t>& changed = {}) {
  std::string text;
  for (size_t n = 0; text.size() < bytes; ++n) text += Resource(n, changed.count(n) ? 1 : 0);
  return text;
}

/// A manifest of at least `bytes` that is mostly one ConfigMap of `lines`
/// settings, every one of which differs from one revision to the next.
inline std::string LargeConfigMap(size_t bytes, int rev) {
  std::string text = Deployment(0, 0) +
                     "---\n# Source: shop/templates/settings.yaml\napiVersion: v1\nkind: ConfigMap\n"
                     "metadata:\n  name: shop-settings\ndata:\n  settings.ini: |\n";
  for (size_t i = 0; text.size() < bytes; ++i) {
    text += fmt::format("    setting.{}.value = revision-{}-of-setting-{}\n", i, rev, i);
  }
  return text + Service(0, 0);
}

/// `manifest` as `helm upgrade --output json` prints it in its release, with
/// Go's escapes of <, > and &.
inline std::string ReleaseJSON(const std::string& manifest) {
  std::string quoted = "\"";
  quoted.reserve(manifest.size() + manifest.size() / 16);
  for (char c : manifest) {
    switch (c) {
      case '"':
        quoted += "\\\"";
        break;
      case '\\':
        quoted += "\\\\";
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '<':
        quoted += "\\u003c";
        break;
      case '>':
        quoted += "\\u003e";
        break;
      case '&':
        quoted += "\\u0026";
        break;
      default:
        quoted += c;
    }
  }
  quoted += '"';
  return R"({"name":"rel","info":{"first_deployed":"2026-01-02T03:04:05Z","status":"pending-upgrade",)"
         R"("description":"Dry run complete"},"chart":{"metadata":{"name":"shop","version":"1.4.0"},)"
         R"("templates":[{"name":"templates/deployment.yaml","data":"YXBpVmVyc2lvbjogYXBwcy92MQo="}]},)"
         R"("config":{"replicas":2},"manifest":)" +
         quoted + R"(,"version":3,"namespace":"prod"})";
}

}  // namespace verdaline::diff::samples
