apiVersion: v1
kind: Config
clusters:
- cluster:
{{- if .SkipTLSVerify }}
    insecure-skip-tls-verify: true
{{- else }}
    certificate-authority-data: {{ .Certificate }}
{{- end }}
    server: {{ .APIServer }}
  name: helm
contexts:
- context:
    cluster: helm
    namespace: {{ or .Namespace "default" }}
    user: {{ .ServiceAccount }}
  name: helm
current-context: helm
users:
- name: {{ .ServiceAccount }}
  user:
    token: {{ .Token }}
