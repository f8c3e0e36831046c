' Connects to a TLS server and, when its certificate is refused, shows the
' certificate, so that it can be checked and pinned.
'
'   cscript //nologo certificate.vbs ftpes://HOST[:PORT]
Option Explicit
Dim ftp, res, url, join
If WScript.Arguments.Count <> 1 Then
    WScript.Echo "usage: cscript //nologo certificate.vbs ftpes://HOST[:PORT]"
    WScript.Quit 2
End If
url = WScript.Arguments(0)

' [refused]
Set ftp = CreateObject("FtpClient.FtpClient")
On Error Resume Next
ftp.Connect url, res
If Err.Number = &HC0040542 Then                     ' FTP_E_CERTIFICATE_NOT_TRUSTED
    WScript.Echo "refused: " & ftp.CertificateFingerprint & ", subject " & ftp.CertificateSubject
    If InStr(url, "?") > 0 Then join = "&" Else join = "?"
    WScript.Echo "once checked, connect to " & url & join & "fingerprint=" & ftp.CertificateFingerprint
ElseIf Err.Number = 0 Then
    WScript.Echo "connected: " & ftp.CertificateFingerprint
    ftp.Disconnect
Else
    WScript.Echo "failed: " & Hex(Err.Number) & " " & res
End If
On Error GoTo 0
' [/refused]
