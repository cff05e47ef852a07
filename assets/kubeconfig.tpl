{{- /*
  The kubeconfig verdaline writes before helm runs: /root/.kube/config, or
  where that cannot be written, a file in a private folder under TMPDIR.
  Every value is written as a double-quoted YAML string (printf "%q"), so a
  setting can never add keys of its own to the file. With an EKS, GKE or
  AKS login, the user runs the plugin itself for each token, and no token
  is written.
*/ -}}
apiVersion: v1
kind: Config
clusters:
- name: helm
  cluster:
    server: {{ printf "%q" .APIServer }}
{{- if .SkipTLSVerify }}
    insecure-skip-tls-verify: true
{{- else if .Certificate }}
    certificate-authority-data: {{ printf "%q" .Certificate }}
{{- end }}
contexts:
- name: helm
  context:
    cluster: helm
{{- if .Namespace }}
    namespace: {{ printf "%q" .Namespace }}
{{- end }}
    user: {{ printf "%q" .ServiceAccount }}
current-context: helm
users:
- name: {{ printf "%q" .ServiceAccount }}
  user:
{{- if .EKSCluster }}
    exec:
      apiVersion: client.authentication.k8s.io/v1beta1
      command: {{ printf "%q" .CredentialHelper }}
      args:
      - "eks-token"
      - {{ printf "%q" .EKSCluster }}
      - {{ printf "%q" .AWSRegion }}
      interactiveMode: Never
{{- else if .CloudLogin }}
    exec:
      apiVersion: client.authentication.k8s.io/v1beta1
      command: {{ printf "%q" .CredentialHelper }}
      args:
      - {{ printf "%q" .CloudLogin }}
{{- if .CloudSource }}
      - {{ printf "%q" .CloudSource }}
{{- end }}
      interactiveMode: Never
{{- else }}
    token: {{ printf "%q" .Token }}
{{- end }}
