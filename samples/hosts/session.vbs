' A session from VBScript: the working folder, the listing, and the error a
' failing method raises.
'
'   cscript //nologo session.vbs HOST[:PORT] USER     (password in FTP_PASSWORD)
Option Explicit
Dim ftp, res, folder, listing, host, user, password
If WScript.Arguments.Count <> 2 Then
    WScript.Echo "usage: cscript //nologo session.vbs HOST[:PORT] USER"
    WScript.Quit 2
End If
host = WScript.Arguments(0)
user = WScript.Arguments(1)
password = CreateObject("WScript.Shell").ExpandEnvironmentStrings("%FTP_PASSWORD%")
If password = "%FTP_PASSWORD%" Then                 ' not set: its name comes back
    WScript.Echo "set FTP_PASSWORD to the password of " & user
    WScript.Quit 2
End If

Set ftp = CreateObject("FtpClient.FtpClient")
ftp.Connect host, res
ftp.Login user, password, res
ftp.GetWorkingDirectory folder, res
WScript.Echo folder & " " & res                     ' "/ 257"
ftp.GetFileList "", listing, res
On Error Resume Next
ftp.SetWorkingDirectory "missing", res
WScript.Echo Hex(Err.Number) & " " & res            ' "C0040603 550"
On Error GoTo 0
ftp.Disconnect
