' Resume, exact sizes and file times from VBScript: the size is a Double,
' the time a Date in UTC, the progress figures Doubles.
'
'   cscript //nologo resume.vbs HOST[:PORT] USER REMOTE LOCAL     (password in FTP_PASSWORD)
Option Explicit
Dim ftp, res, size, done, total, percent, modified, password
If WScript.Arguments.Count <> 4 Then
    WScript.Echo "usage: cscript //nologo resume.vbs HOST[:PORT] USER REMOTE LOCAL"
    WScript.Quit 2
End If
password = CreateObject("WScript.Shell").ExpandEnvironmentStrings("%FTP_PASSWORD%")
Set ftp = CreateObject("FtpClient.FtpClient")
ftp.Connect WScript.Arguments(0), res
ftp.Login WScript.Arguments(1), password, res
ftp.Passive = True
' [resume]
ftp.GetFileSize64 WScript.Arguments(2), size, res
WScript.Echo size & " " & res                       ' "10000 213"
ftp.PreserveTime = True
ftp.ResumeFile WScript.Arguments(2), WScript.Arguments(3), res
ftp.GetTransferStatus64 done, total, percent
WScript.Echo done & " " & total & " " & percent     ' "10000 10000 100"
ftp.GetFileTime WScript.Arguments(2), modified, res
WScript.Echo TypeName(modified) & " " & res         ' "Date 213", in UTC
' [/resume]
ftp.Disconnect
