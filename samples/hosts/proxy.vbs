' A session through a proxy from VBScript (IFtpClient3's Proxy).
'
'   cscript //nologo proxy.vbs HOST[:PORT] USER     (the proxy URL in FTP_PROXY, the password in FTP_PASSWORD)
Option Explicit
Dim ftp, res, shell, proxy, password, list
If WScript.Arguments.Count <> 2 Then
    WScript.Echo "usage: cscript //nologo proxy.vbs HOST[:PORT] USER"
    WScript.Quit 2
End If
Set shell = CreateObject("WScript.Shell")
proxy = shell.ExpandEnvironmentStrings("%FTP_PROXY%")
password = shell.ExpandEnvironmentStrings("%FTP_PASSWORD%")
Set ftp = CreateObject("FtpClient.FtpClient")
' [proxy]
ftp.Proxy = proxy                                   ' "socks5://alice:secret@proxy.example:1080"
ftp.Passive = True                                  ' through a proxy, passive mode only
On Error Resume Next
ftp.Connect WScript.Arguments(0), res
If Err.Number = &HC0040549 Then                     ' FTP_E_PROXY_FAILED
    WScript.Echo "proxy: " & ftp.LastReplyText      ' the proxy's reason, never its password
    WScript.Quit 1
End If
On Error GoTo 0
' [/proxy]
WScript.Echo "connected " & res
ftp.Login WScript.Arguments(1), password, res
ftp.GetFileList "", list, res
WScript.Echo "listed " & res
ftp.Disconnect
