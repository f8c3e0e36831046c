' A whole FtpClient session from VBScript: connect, log in, make a folder,
' upload, list, read a size, download, rename, delete, disconnect. After
' each call it prints the method, pnRes and, when the method failed, its
' result code.
'
'   cscript //nologo ftp-session.vbs HOST[:PORT] [USER] [FOLDER]
'   cscript //nologo ftp-session.vbs ftpes://HOST[:PORT] [USER] [FOLDER]
'
' HOST may be any host string Connect takes: ftp://, ftpes:// (explicit TLS)
' or ftps:// (implicit TLS), with options after "?". A script cannot call
' SetDataTransferMode, so the session asks for passive mode (what a client
' behind NAT needs) through the host string's mode option.
'
' The password comes from the environment variable FTP_PASSWORD, never from
' the command line; without USER the script logs in anonymously. FOLDER
' (default ftpclient-sample) is made on the server for the session and
' removed again. FtpClient.dll must be registered (regsvr32 FtpClient.dll);
' a 64-bit cscript needs the 64-bit DLL, the 32-bit one (in SysWOW64) the
' 32-bit DLL.
Option Explicit

Dim ftp, res, listing, size, folder, user, password, shell, fso, localFile, host
If WScript.Arguments.Count < 1 Then
    WScript.Echo "usage: cscript //nologo ftp-session.vbs HOST[:PORT] [USER] [FOLDER]"
    WScript.Quit 2
End If
Set shell = CreateObject("WScript.Shell")
user = "anonymous"
password = "ftpclient@"
If WScript.Arguments.Count >= 2 Then
    user = WScript.Arguments(1)
    ' An unset variable expands to its own name: refuse to send that.
    password = shell.ExpandEnvironmentStrings("%FTP_PASSWORD%")
    If password = "%FTP_PASSWORD%" Or password = "" Then
        WScript.Echo "ftp-session.vbs: set FTP_PASSWORD to the password of " & user
        WScript.Quit 2
    End If
End If
folder = "ftpclient-sample"
host = WScript.Arguments(0)
If InStr(host, "://") = 0 Then host = "ftp://" & host
If InStr(host, "mode=") = 0 Then
    If InStr(host, "?") = 0 Then host = host & "?mode=passive" Else host = host & "&mode=passive"
End If
If WScript.Arguments.Count >= 3 Then folder = WScript.Arguments(2)

' A small file to send.
Set fso = CreateObject("Scripting.FileSystemObject")
localFile = fso.BuildPath(fso.GetSpecialFolder(2), fso.GetTempName())
With fso.CreateTextFile(localFile, True)
    .WriteLine "Hello from VBScript."
    .Close
End With

' A failing method raises an error whose number is its result code; the
' session goes on and reports it.
On Error Resume Next
Sub Report(strMethod)
    If Err.Number <> 0 Then
        WScript.Echo strMethod & " " & res & " failed 0x" & Hex(Err.Number)
        Err.Clear
    Else
        WScript.Echo strMethod & " " & res
    End If
End Sub

Set ftp = CreateObject("FtpClient.FtpClient")
ftp.Connect host, res : Report "Connect"
ftp.Login user, password, res : Report "Login"
ftp.CreateDirectory folder, res : Report "CreateDirectory"
ftp.PutFile localFile, folder & "/hello.txt", res : Report "PutFile"
ftp.GetFileList folder, listing, res : Report "GetFileList"
WScript.Echo "  listed hello.txt: " & (InStr(listing, "hello.txt") > 0)
ftp.GetFileSize folder & "/hello.txt", size, res : Report "GetFileSize"
WScript.Echo "  size: " & size
ftp.GetFile folder & "/hello.txt", localFile & ".back", res : Report "GetFile"
WScript.Echo "  same bytes back: " & (fso.GetFile(localFile & ".back").Size = fso.GetFile(localFile).Size)
ftp.RenameFile folder & "/hello.txt", folder & "/renamed.txt", res : Report "RenameFile"
ftp.DeleteFile folder & "/renamed.txt", res : Report "DeleteFile"
ftp.DeleteFile folder & "/renamed.txt", res : Report "DeleteFile again"
ftp.RemoveDirectory folder, res : Report "RemoveDirectory"
ftp.Disconnect
WScript.Echo "Disconnect"
fso.DeleteFile localFile
fso.DeleteFile localFile & ".back"
