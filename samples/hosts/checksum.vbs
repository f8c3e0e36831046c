' A verified download and the checksums of both copies from VBScript.
'
'   cscript //nologo checksum.vbs HOST[:PORT] USER REMOTE LOCAL     (password in FTP_PASSWORD)
Option Explicit
Dim ftp, res, server, mine, password
If WScript.Arguments.Count <> 4 Then
    WScript.Echo "usage: cscript //nologo checksum.vbs HOST[:PORT] USER REMOTE LOCAL"
    WScript.Quit 2
End If
password = CreateObject("WScript.Shell").ExpandEnvironmentStrings("%FTP_PASSWORD%")
Set ftp = CreateObject("FtpClient.FtpClient")
ftp.Connect WScript.Arguments(0), res
ftp.Login WScript.Arguments(1), password, res
ftp.Passive = True
' [checksum]
ftp.VerifyTransfers = True
ftp.GetFile WScript.Arguments(2), WScript.Arguments(3), res
WScript.Echo "got " & res                           ' "got 226", checked by hash or size
On Error Resume Next
ftp.GetFileHash WScript.Arguments(2), "", server, res   ' "": the strongest the server has
If Err.Number <> 0 Then server = "none " & Hex(Err.Number)   ' C0040545: it has none
On Error GoTo 0
ftp.HashLocalFile WScript.Arguments(3), "SHA-256", mine
WScript.Echo "server " & server
WScript.Echo "local " & mine
' [/checksum]
ftp.Disconnect
