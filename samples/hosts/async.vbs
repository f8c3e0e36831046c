' A download that returns at once, from VBScript: the script has no message
' loop of its own, so it waits in slices with Wait, which pumps the script
' thread's messages meanwhile (the events of an operation started on this
' thread arrive through them), and shows the figures between the slices.
'
'   cscript //nologo async.vbs HOST[:PORT] USER REMOTE LOCAL     (password in FTP_PASSWORD)
Option Explicit
Dim ftp, res, done, total, percent, password
If WScript.Arguments.Count <> 4 Then
    WScript.Echo "usage: cscript //nologo async.vbs HOST[:PORT] USER REMOTE LOCAL"
    WScript.Quit 2
End If
password = CreateObject("WScript.Shell").ExpandEnvironmentStrings("%FTP_PASSWORD%")
Set ftp = CreateObject("FtpClient.FtpClient")
ftp.Connect WScript.Arguments(0), res
ftp.Login WScript.Arguments(1), password, res
ftp.Passive = True
' [wait]
ftp.StartGetFile WScript.Arguments(2), WScript.Arguments(3), res
Do Until ftp.Wait(500)                               ' True once it has ended
    ftp.GetTransferStatus64 done, total, percent
    WScript.Echo "at " & done & " of " & total & " bytes"
Loop
ftp.GetTransferStatus64 done, total, percent
WScript.Echo "ended " & Hex(ftp.AsyncResult) & " " & ftp.AsyncReplyCode & " " & done   ' "ended 0 226 10000"
' [/wait]
ftp.Disconnect
